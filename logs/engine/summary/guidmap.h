// Tables keyed by unit that a damage or heal event looks up many times.
// The accumulator numbers every GUID text it meets (`unitIDs`: 0, 1, 2, ...
// in the order first met), so that an event's units are looked up by text
// once and every table after that is reached by number, with no hashing or
// comparing of texts.
//
//   unitIDs ids;
//   ids.use(ev.Storage);
//   unitRef src = ids.ref(ev.Source.GUID);   // the one lookup (by the text's number)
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
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "logs/engine/event/store.h"
#include "logs/engine/event/text.h"
#include "logs/engine/event/textindex.h"
#include "logs/engine/summary/texts.h"

namespace qv::summary {

// The number of no unit: what `unitIDs::find` gives for a text never met.
inline constexpr uint32_t kNoUnit = std::numeric_limits<uint32_t>::max();

// A unit as the tables key it: its GUID text and its number.
struct unitRef {
  std::string_view s;
  uint32_t id = kNoUnit;
};

// The numbers of GUID texts, dense from 0. The texts of decoded events are
// interned and numbered by their store, so an event's texts are first
// looked up by that number (event/textindex.h); `use` sets that up for the
// event's store.
class unitIDs {
 public:
  // Sets up the lookup by number for the texts of the event that holds
  // `storage`: on for an event of a store, off for one made by hand.
  void use(const event::BlockRef& storage) {
    indexed_ = byText_.Use(storage);
    pooledOn_ = pooledText_.Use(storage);
  }

  // `pool`'s copy of an event's text (see `use`), found by number when it
  // was pooled before. One pool only: every call passes the same one.
  std::string_view pooled(event::Text t, TextPool& pool) {
    if (!pooledOn_) return pool.Intern(t.view());
    if (const std::string_view* known = pooledText_.Find(t)) return *known;
    const std::string_view copy = pool.Intern(t.view());
    pooledText_.Put(t, copy);
    return copy;
  }

  // The entry of an event's text (see `use`), numbered when new.
  unitRef ref(event::Text guid) {
    if (!indexed_) return ref(guid.view());
    if (const uint32_t* id = byText_.Find(guid)) return refOf(*id);
    unitRef r = ref(guid.view());
    byText_.Put(guid, r.id);
    return r;
  }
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
  event::TextIndex<uint32_t> byText_;      // numbers of the store's texts
  bool indexed_ = false;
  event::TextIndex<std::string_view> pooledText_;  // pooled copies of the store's texts
  bool pooledOn_ = false;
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
// number would waste room); the texts come from the `unitIDs`. Open
// addressing over the entries, which stay in the order made; a reference
// to a value is valid until the next entry is made.
template <class V>
class partyMap {
 public:
  using value_type = std::pair<uint32_t, V>;

  // The value of `id`, made with a value-initialised V when missing.
  V& operator[](uint32_t id) {
    if (!index_.empty()) {
      for (size_t i = slot(id);; i = (i + 1) & (index_.size() - 1)) {
        const uint32_t e = index_[i];
        if (e == 0) break;
        if (items_[e - 1].first == id) return items_[e - 1].second;
      }
    }
    if ((items_.size() + 1) * 2 > index_.size()) grow();
    items_.emplace_back(id, V{});
    place(static_cast<uint32_t>(items_.size()));
    return items_.back().second;
  }
  // The value of `id`, or null.
  const V* find(uint32_t id) const {
    if (index_.empty()) return nullptr;
    for (size_t i = slot(id);; i = (i + 1) & (index_.size() - 1)) {
      const uint32_t e = index_[i];
      if (e == 0) return nullptr;
      if (items_[e - 1].first == id) return &items_[e - 1].second;
    }
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  size_t slot(uint32_t id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ULL) >> shift_) & (index_.size() - 1);
  }
  // Puts entry `e` (1 + its index) into the index.
  void place(uint32_t e) {
    size_t i = slot(items_[e - 1].first);
    while (index_[i] != 0) i = (i + 1) & (index_.size() - 1);
    index_[i] = e;
  }
  void grow() {
    const size_t n = index_.empty() ? 8 : index_.size() * 2;
    index_.assign(n, 0);
    shift_ = 64;
    for (size_t m = n; m > 1; m >>= 1) --shift_;
    for (uint32_t e = 1; e <= items_.size(); e++) place(e);
  }

  std::vector<uint32_t> index_;  // 1 + an entry's index, 0 for an empty slot
  std::vector<value_type> items_;
  int shift_ = 64;
};

}  // namespace qv::summary
