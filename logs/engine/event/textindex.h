// A table from the interned texts of one store to values, reached by the
// texts' numbers (text.h): the texts of a line are interned once, by the
// decoder, and every component after it that keys records by a GUID finds
// them by number, with no hashing or comparing of the bytes again.
//
//   event::TextIndex<Unit*> index;
//   if (index.Use(ev.Storage)) {                 // the event's store
//     if (Unit* const* u = index.Find(ev.Source.GUID)) return *u;
//   }
//   ... look the text up by its bytes, then index.Put(ev.Source.GUID, u);
//
// The index serves one store at a time, which it keeps alive: an event of
// another store empties it and makes it serve that one. An event made by
// hand (no storage) is served by none: the caller looks its texts up by
// their bytes. A copy of an index starts empty (its values may point into
// what the original's owner holds); a move takes the entries along.
//
// May use: base, layout, lexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "logs/engine/event/store.h"
#include "logs/engine/event/text.h"

namespace qv::event {

template <class V>
class TextIndex {
 public:
  TextIndex() = default;
  TextIndex(const TextIndex&) {}
  TextIndex& operator=(const TextIndex& o) {
    if (this != &o) Clear();
    return *this;
  }
  TextIndex(TextIndex&&) noexcept = default;
  TextIndex& operator=(TextIndex&&) noexcept = default;

  // Whether the texts of the event that holds `storage` can be looked up
  // here; switches the index to their store (emptied) when it served
  // another one.
  bool Use(const BlockRef& storage) {
    if (!storage) return false;
    const std::shared_ptr<Store>& store = storage->Owner();
    if (store.get() != store_.get()) {
      Clear();
      store_ = store;
    }
    return true;
  }

  // The value kept for `t`, or null (also for a text without a number).
  // REQUIRES: `t` is a text of the store in use.
  V* Find(Text t) {
    const uint32_t key = t.Number();
    if (key == kNoNumber || slots_.empty()) return nullptr;
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      Entry& e = slots_[i];
      if (e.key == key) return &e.value;
      if (e.key == kNoNumber) return nullptr;
    }
  }

  // Keeps `v` for `t`; a text without a number is not kept.
  // REQUIRES: `t` is a text of the store in use, not kept yet.
  void Put(Text t, V v) {
    const uint32_t key = t.Number();
    if (key == kNoNumber) return;
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(key, std::move(v));
    ++size_;
  }

  // Forgets every entry and the store.
  void Clear() {
    slots_.clear();
    mask_ = 0;
    size_ = 0;
    store_.reset();
  }

 private:
  struct Entry {
    uint32_t key = kNoNumber;
    V value{};
  };

  size_t slot(uint32_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
  }
  void place(uint32_t key, V v) {
    size_t i = slot(key);
    while (slots_[i].key != kNoNumber) i = (i + 1) & mask_;
    slots_[i] = Entry{key, std::move(v)};
  }
  void grow() {
    std::vector<Entry> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (Entry& e : old) {
      if (e.key != kNoNumber) place(e.key, std::move(e.value));
    }
  }

  std::shared_ptr<Store> store_;  // the store whose texts are indexed
  std::vector<Entry> slots_;      // open addressing, at most half full
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace qv::event
