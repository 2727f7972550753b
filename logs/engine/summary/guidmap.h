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

// The numbers of GUID texts, dense from 0; the empty text is number 0. The
// texts of decoded events are interned and numbered by their store, so an
// event's texts are first looked up by that number (event/textindex.h);
// `use` sets that up for the event's store.
class unitIDs {
 public:
  unitIDs() { (void)slowRef(std::string_view()); }

  // Sets up the lookup by number for the texts of the event that holds
  // `storage`: on for an event of a store, off for one made by hand.
  void use(const event::BlockRef& storage) {
    indexed_ = byText_.Use(storage);
    pooledOn_ = pooledText_.Use(storage);
  }

  // `pool`'s copy of an event's text (see `use`), found by number when it
  // was pooled before. One pool only: every call passes the same one.
  std::string_view pooled(event::Text t, TextPool& pool) {
    if (t.empty()) return {};
    if (pooledOn_) {
      if (const std::string_view* known = pooledText_.Find(t)) return *known;
    }
    const std::string_view copy = pool.Intern(t.view());
    if (pooledOn_) pooledText_.Put(t, copy);
    return copy;
  }
  // `pool`'s copy of the text of unit `u`, made once a unit. The same pool
  // as `pooled`.
  std::string_view pooled(const unitRef& u, TextPool& pool) {
    if (u.id < pooledUnit_.size() && pooledUnit_[u.id].data() != nullptr) return pooledUnit_[u.id];
    return slowPooled(u, pool);
  }

  // The entry of an event's text (see `use`), numbered when new.
  [[gnu::always_inline]] unitRef ref(event::Text guid) {
    if (guid.empty()) return {{}, 0};
    if (indexed_) {
      if (const uint32_t* id = byText_.Find(guid)) return refOf(*id);
    }
    return slowRef(guid);
  }
  // The text's entry, numbered when new.
  unitRef ref(std::string_view guid) { return guid.empty() ? unitRef{{}, 0} : slowRef(guid); }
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
  unitRef slowRef(std::string_view guid) {
    auto it = ids_.find(guid);
    if (it == ids_.end()) {
      it = ids_.emplace(std::string(guid), static_cast<uint32_t>(texts_.size())).first;
      texts_.push_back(&it->first);
    }
    return {it->first, it->second};
  }
  unitRef slowRef(event::Text guid) {
    unitRef r = slowRef(guid.view());
    if (indexed_) byText_.Put(guid, r.id);
    return r;
  }
  std::string_view slowPooled(const unitRef& u, TextPool& pool) {
    const std::string_view copy = pool.Intern(u.s);
    if (copy.data() == nullptr) return copy;  // the empty text
    if (u.id >= pooledUnit_.size()) pooledUnit_.resize(static_cast<size_t>(u.id) + 1);
    pooledUnit_[u.id] = copy;
    return copy;
  }

  base::StringMap<uint32_t> ids_;
  std::vector<const std::string*> texts_;  // the keys of ids_ (nodes never move)
  event::TextIndex<uint32_t> byText_;      // numbers of the store's texts
  bool indexed_ = false;
  event::TextIndex<std::string_view> pooledText_;  // pooled copies of the store's texts
  bool pooledOn_ = false;
  std::vector<std::string_view> pooledUnit_;  // by number: its pooled copy, once made
};

// A table from unit to V: entries in the order made, each under its unit
// (`first`: its number and a view of the `unitIDs`' copy of its GUID) with
// its value (`second`); entries never move. A unit's entry is found by its
// number with one index into an array.
template <class V>
class unitMap {
 public:
  using value_type = std::pair<unitRef, V>;

  // The value of unit `id`, or null.
  V* find(uint32_t id) { return id < byID_.size() ? byID_[id] : nullptr; }
  const V* find(uint32_t id) const { return id < byID_.size() ? byID_[id] : nullptr; }
  // The value of `u`, made value-initialised when missing (then `*made`
  // is set).
  V& at(const unitRef& u, bool* made = nullptr) {
    V* v = find(u.id);
    if (made != nullptr) *made = v == nullptr;
    return v != nullptr ? *v : make(u);
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  [[gnu::noinline]] V& make(const unitRef& u) {
    if (u.id >= byID_.size()) byID_.resize(static_cast<size_t>(u.id) + 1, nullptr);
    V* v = &items_.emplace_back(u, V{}).second;
    byID_[u.id] = v;
    return *v;
  }

  std::vector<V*> byID_;  // by unit: its entry's value, or null
  std::deque<value_type> items_;
};

// The value of `u`, made with a value-initialised V when missing.
template <class V>
V& at(unitMap<V>& m, const unitRef& u) {
  return m.at(u);
}

// A table from integer keys (unit numbers, spell ids) to V for the small
// tables of one unit or one aura target: open addressing over the
// entries, which stay in the order made; a reference to a value is valid
// until the next entry is made.
template <class K, class V>
class flatMap {
 public:
  using value_type = std::pair<K, V>;

  // The value of `key`, made value-initialised when missing (then `*made`
  // is set).
  V& at(K key, bool* made = nullptr) {
    if (!index_.empty()) {
      for (size_t i = slot(key);; i = (i + 1) & (index_.size() - 1)) {
        const uint32_t e = index_[i];
        if (e == 0) break;
        if (items_[e - 1].first == key) {
          if (made != nullptr) *made = false;
          return items_[e - 1].second;
        }
      }
    }
    if (made != nullptr) *made = true;
    if ((items_.size() + 1) * 2 > index_.size()) grow();
    items_.emplace_back(key, V{});
    place(static_cast<uint32_t>(items_.size()));
    return items_.back().second;
  }
  V& operator[](K key) { return at(key); }
  // The value of `key`, or null.
  V* find(K key) { return const_cast<V*>(static_cast<const flatMap*>(this)->find(key)); }
  const V* find(K key) const {
    if (index_.empty()) return nullptr;
    for (size_t i = slot(key);; i = (i + 1) & (index_.size() - 1)) {
      const uint32_t e = index_[i];
      if (e == 0) return nullptr;
      if (items_[e - 1].first == key) return &items_[e - 1].second;
    }
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  size_t slot(K key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_) &
           (index_.size() - 1);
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

// A table from unit number to V for the other parties of one unit: kept
// by number only (one unit meets few others, so a table sized by every
// number would waste room); the texts come from the `unitIDs`.
template <class V>
using partyMap = flatMap<uint32_t, V>;

}  // namespace qv::summary
