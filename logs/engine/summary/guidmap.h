// Tables keyed by unit that a damage or heal event looks up many times.
// The accumulator numbers every GUID text it meets (`unitIDs`: 0, 1, 2, ...
// in the order first met), so that an event's units are looked up by text
// once and every table after that is reached by number, with no hashing or
// comparing of texts.
//
//   unitIDs ids;
//   unitRef src = ids.ref(ev.Source.GUID);   // the one lookup by text
//   unitMap<int64_t> hits;
//   ++at(hits, src);                         // made with 0 when missing
//   for (const auto& [guid, n] : hits) ...   // in the order first made
//
// A number stands for its text alone (never for a registry unit), so a
// table keyed by number holds what one keyed by text would: the same
// entries, reached faster. Iteration goes in the order entries were made;
// every row list built from a table is sorted after.
//
// Internal to the summary component. A `unitRef`'s text views the table's
// own copy, valid while the `unitIDs` lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"

namespace qv::summary {

// The number of no unit: what `unitIDs::find` gives for a text never met.
inline constexpr uint32_t kNoUnit = std::numeric_limits<uint32_t>::max();

// A unit as the tables key it: its GUID text and its number.
struct unitRef {
  std::string_view s;
  uint32_t id = kNoUnit;
};

// The numbers of GUID texts, dense from 0.
class unitIDs {
 public:
  // The text's entry, numbered when new.
  unitRef ref(std::string_view guid) {
    auto it = ids_.find(guid);
    if (it == ids_.end()) {
      it = ids_.emplace(std::string(guid), static_cast<uint32_t>(texts_.size())).first;
      texts_.push_back(&it->first);
    }
    return {it->first, it->second};
  }
  // The number of a text met before, or kNoUnit.
  uint32_t find(std::string_view guid) const {
    auto it = ids_.find(guid);
    return it == ids_.end() ? kNoUnit : it->second;
  }
  // The text of number `id` (REQUIRES: id < size()).
  const std::string& text(uint32_t id) const { return *texts_[id]; }
  unitRef refOf(uint32_t id) const { return {*texts_[id], id}; }
  size_t size() const { return texts_.size(); }

 private:
  base::StringMap<uint32_t> ids_;
  std::vector<const std::string*> texts_;  // the keys of ids_ (nodes never move)
};

// A table from unit to V: entries in the order made, each under its GUID
// text (`first`) with its value (`second`); entries never move.
template <class V>
class unitMap {
 public:
  using value_type = std::pair<std::string, V>;

  // The value of unit `id`, or null.
  V* find(uint32_t id) {
    if (id >= slots_.size() || slots_[id] == 0) return nullptr;
    return &items_[slots_[id] - 1].second;
  }
  const V* find(uint32_t id) const {
    if (id >= slots_.size() || slots_[id] == 0) return nullptr;
    return &items_[slots_[id] - 1].second;
  }
  // The entry of `u`, made with a value-initialised V when missing (then
  // `*made` is set).
  value_type& entry(const unitRef& u, bool* made = nullptr) {
    if (u.id >= slots_.size()) slots_.resize(static_cast<size_t>(u.id) + 1, 0);
    uint32_t& slot = slots_[u.id];
    if (made != nullptr) *made = slot == 0;
    if (slot == 0) {
      items_.emplace_back(std::string(u.s), V{});
      slot = static_cast<uint32_t>(items_.size());
    }
    return items_[slot - 1];
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  std::vector<uint32_t> slots_;  // by unit: 1 + the entry's index, 0 for none
  std::deque<value_type> items_;
};

// The value of `u`, made with a value-initialised V when missing.
template <class V>
V& at(unitMap<V>& m, const unitRef& u) {
  return m.entry(u).second;
}

// A table from unit number to V for the other parties of one unit: kept
// by number only (one unit meets few others, so a table sized by every
// number would waste room); the texts come from the `unitIDs`.
template <class V>
using partyMap = std::unordered_map<uint32_t, V>;

}  // namespace qv::summary
