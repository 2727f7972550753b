// Storage behind the texts and out-of-line parts of decoded events.
//
// A `Store` belongs to one decoder: its interning table holds one copy of
// every repeated text (GUIDs, names, spell names, aura and miss types), kept
// for the store's life. The parts of an event that are rare or large (the
// advanced block, special payloads, raw texts, error messages) live in a
// `Block`: a reference-counted slab shared by the events decoded while it
// was current. Every event holds one `BlockRef`; a block holds its store, so
// an event keeps all its texts and parts alive, and a block is freed when the
// last event that uses it goes.
//
//   auto store = event::Store::New();
//   event::Text t = store->Intern("Player-1-0A");        // same handle for
//   event::BlockRef b = event::Block::New(store, 65536);  // equal texts
//
// Not thread-safe: one decoder (one caller) interns and allocates. Copies of
// events may be read and dropped on other threads (the reference counts are
// atomic).
//
// May use: base, layout, lexer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "logs/engine/event/text.h"

namespace qv::event {

class Store {
 public:
  static std::shared_ptr<Store> New();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The one copy of `s`; equal texts give the same handle.
  Text Intern(std::string_view s);

  // Distinct texts held, and bytes held by the interning table.
  size_t Texts() const { return count_; }
  size_t InternBytes() const { return internBytes_; }
  // Bytes of blocks made for this store that are still alive.
  int64_t BlockBytes() const { return blockBytes_.load(std::memory_order_relaxed); }

 private:
  friend class Block;
  Store();
  void grow();

  struct Slot {
    uint64_t hash = 0;
    const char* rep = nullptr;  // null: empty slot
  };
  std::vector<Slot> slots_;
  size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t internBytes_ = 0;
  std::atomic<int64_t> blockBytes_{0};
};

class BlockRef;

// A slab for the out-of-line parts of events. Objects made in it with
// `Make` are destroyed with it.
class Block {
 public:
  // A block with room for `capacity` bytes.
  static BlockRef New(std::shared_ptr<Store> store, size_t capacity);
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  size_t Left() const { return cap_ - used_; }
  size_t Capacity() const { return cap_; }
  const std::shared_ptr<Store>& Owner() const { return store_; }

  // Raw room for `size` bytes aligned to `align` (a power of two). Taken
  // from the slab while it has room, else from an extra chunk that the
  // block owns, so a request never fails; callers reserve ahead so that
  // extra chunks stay rare.
  void* Allocate(size_t size, size_t align);

  // A copy of `s` held by this block.
  Text Copy(std::string_view s);

  // A T made in this block; its destructor runs when the block goes.
  template <class T, class... A>
  T* Make(A&&... args) {
    void* p = Allocate(sizeof(T), alignof(T));
    T* obj = new (p) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({[](void* o) { static_cast<T*>(o)->~T(); }, obj});
    }
    return obj;
  }

 private:
  friend class BlockRef;
  Block(std::shared_ptr<Store> store, size_t capacity);
  ~Block();

  struct Dtor {
    void (*fn)(void*);
    void* obj;
  };
  // Each on a cache line of its own: the owner, which readers of events
  // look at on any thread; the count, which every copy of an event moves;
  // and what the decoder writes as it fills the block. Sharing one line,
  // a thread reading events the decoder's thread is making would take the
  // line from it, and give it back, for every event.
  alignas(64) std::shared_ptr<Store> store_;
  alignas(64) std::atomic<uint32_t> refs_{0};
  alignas(64) std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
  size_t used_ = 0;
  std::vector<Dtor> dtors_;
  std::vector<std::unique_ptr<char[]>> extra_;
  size_t extraBytes_ = 0;
};

// A counted reference to a block; empty by default.
class BlockRef {
 public:
  BlockRef() = default;
  BlockRef(const BlockRef& o) noexcept : b_(o.b_) { inc(); }
  BlockRef(BlockRef&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  BlockRef& operator=(const BlockRef& o) noexcept {
    if (b_ != o.b_) {
      BlockRef copy(o);
      std::swap(b_, copy.b_);
    }
    return *this;
  }
  BlockRef& operator=(BlockRef&& o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~BlockRef() { dec(); }

  Block* get() const { return b_; }
  Block* operator->() const { return b_; }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  friend class Block;
  explicit BlockRef(Block* b) noexcept : b_(b) { inc(); }
  void inc() const noexcept {
    if (b_) b_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void dec() noexcept {
    if (b_ && b_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
    b_ = nullptr;
  }
  Block* b_ = nullptr;
};

}  // namespace qv::event
