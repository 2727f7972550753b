// A long list of events kept in fixed-size blocks, and a read-only view
// that reads such a list or a plain contiguous one alike.
//
//   event::Events kept;
//   kept.push_back(std::move(ev));         // never moves the kept events
//   for (const event::Event& e : kept) use(e);
//   parquet::Marshal(kept);                // takes an EventsView
//
// `Events` grows a block at a time, so keeping a whole fight never copies
// or moves an event to grow and handing it on (a move) copies nothing.
// Every block but the last holds exactly `kBlock` events, so `operator[]`
// is a shift and a mask. Blocks are small enough (about 400 KB of records)
// that a short fight holds little. References to kept events stay valid
// while the list lives and is not cleared.
//
// `EventsView` is cheap to copy and is made implicitly from an `Events`, a
// `std::vector<Event>` or a `std::span<const Event>`; it is valid while
// what it views lives and is not changed.
//
// May use: base, layout, lexer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "logs/engine/event/event.h"

namespace qv::event {

class Events {
 public:
  // Events per block (about 400 KB of records).
  static constexpr size_t kShift = 10;
  static constexpr size_t kBlock = size_t{1} << kShift;

  Events() = default;
  Events(Events&& o) noexcept : blocks_(std::move(o.blocks_)), size_(o.size_) {
    o.blocks_.clear();
    o.size_ = 0;
  }
  Events& operator=(Events&& o) noexcept {
    if (this != &o) {
      blocks_ = std::move(o.blocks_);
      size_ = o.size_;
      o.blocks_.clear();
      o.size_ = 0;
    }
    return *this;
  }
  Events(const Events&) = default;
  Events& operator=(const Events&) = default;

  void push_back(const Event& ev) { emplace(ev); }
  void push_back(Event&& ev) { emplace(std::move(ev)); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  const Event& operator[](size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  Event& operator[](size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }

  // The blocks in order: all full but the last.
  std::span<const std::vector<Event>> Blocks() const { return blocks_; }

  // Drops every event and gives the blocks' memory back.
  void clear() {
    std::vector<std::vector<Event>>().swap(blocks_);
    size_ = 0;
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;
    using pointer = const Event*;
    using reference = const Event&;
    const_iterator() = default;
    const_iterator(const Events* list, size_t i) : list_(list), i_(i) {}
    reference operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }

   private:
    const Events* list_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  template <class E>
  void emplace(E&& ev) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::forward<E>(ev));
    ++size_;
  }

  std::vector<std::vector<Event>> blocks_;
  size_t size_ = 0;
};

// A read-only view of events held in one contiguous run or in an `Events`.
class EventsView {
 public:
  EventsView() = default;
  EventsView(std::span<const Event> flat) : flat_(flat.data()), size_(flat.size()) {}
  EventsView(const std::vector<Event>& flat) : flat_(flat.data()), size_(flat.size()) {}
  EventsView(const Events& blocks) : blocks_(&blocks), size_(blocks.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  const Event& operator[](size_t i) const { return blocks_ != nullptr ? (*blocks_)[i] : flat_[i]; }

 private:
  const Event* flat_ = nullptr;
  const Events* blocks_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qv::event
