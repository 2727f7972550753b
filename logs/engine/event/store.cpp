// The interning table and the blocks of event parts.
//
// A text is stored as its number and its length (4 bytes each, native
// order) followed by its bytes, at a 4-byte boundary; a `Text` points just
// past the length. Interned texts are numbered in the order they come; a
// block's copies have kNoNumber. The
// table is open addressing with linear probing over (hash, rep) slots, kept
// at most half full; texts live in 64 KiB chunks (a longer text gets a chunk
// of its own) and never move.
#include "logs/engine/event/store.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>

#include "base/bytes.h"

namespace qv::event {
namespace {

constexpr size_t kChunk = 64 * 1024;

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

// A hash of the length and the first and last 8 bytes: the texts interned
// (GUIDs, names) differ in their tails, and a collision costs one compare.
uint64_t hashOf(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t a, b;
  if (n >= 8) {
    a = load8(p);
    b = load8(p + n - 8);
  } else {
    a = 0;
    std::memcpy(&a, p, n);
    b = 0;
  }
  if (n > 16) b ^= load8(p + n / 2 - 4) * 0x9fb21c651e98df25ULL;
  uint64_t h = (a ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  h ^= (b + n) * 0x94d049bb133111ebULL;
  return mix(h);
}

size_t repSize(const char* rep) {
  uint32_t n;
  std::memcpy(&n, rep - 4, 4);
  return n;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Text t) { return os << t.view(); }

Text Text::Static(std::string_view s) {
  static std::mutex mu;
  // Leaked on purpose: static texts stay valid until the process ends.
  static auto* store = new std::shared_ptr<Store>(Store::New());
  std::lock_guard<std::mutex> lock(mu);
  return (*store)->Intern(s);
}

std::shared_ptr<Store> Store::New() { return std::shared_ptr<Store>(new Store()); }

Store::Store() : slots_(1024) { internBytes_ = slots_.size() * sizeof(Slot); }

Store::~Store() = default;

void Store::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.rep == nullptr) continue;
    size_t i = s.hash & mask;
    while (slots_[i].rep != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
  internBytes_ += (slots_.size() - old.size()) * sizeof(Slot);
}

Text Store::Intern(std::string_view s) {
  if (s.empty()) return Text();
  uint64_t h = hashOf(s);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].rep != nullptr) {
    const Slot& slot = slots_[i];
    if (slot.hash == h && repSize(slot.rep) == s.size() &&
        base::SameBytes(slot.rep, s.data(), s.size())) {
      return Text::FromRep(slot.rep);
    }
    i = (i + 1) & mask;
  }
  // A new text: room for the number, the length, the bytes and padding to
  // 4 bytes.
  size_t need = 8 + ((s.size() + 3) & ~size_t{3});
  if (need > left_) {
    size_t size = need > kChunk ? need : kChunk;
    chunks_.push_back(std::make_unique<char[]>(size));
    cur_ = chunks_.back().get();
    left_ = size;
    internBytes_ += size;
  }
  const uint32_t number = count_ < kNoNumber ? static_cast<uint32_t>(count_) : kNoNumber;
  uint32_t n = static_cast<uint32_t>(s.size());
  std::memcpy(cur_, &number, 4);
  std::memcpy(cur_ + 4, &n, 4);
  std::memcpy(cur_ + 8, s.data(), s.size());
  const char* rep = cur_ + 8;
  cur_ += need;
  left_ -= need;
  slots_[i] = Slot{h, rep};
  if (++count_ * 2 > slots_.size()) grow();
  return Text::FromRep(rep);
}

BlockRef Block::New(std::shared_ptr<Store> store, size_t capacity) {
  return BlockRef(new Block(std::move(store), capacity));
}

Block::Block(std::shared_ptr<Store> store, size_t capacity)
    : store_(std::move(store)), data_(new char[capacity]), cap_(capacity) {
  store_->blockBytes_.fetch_add(static_cast<int64_t>(cap_), std::memory_order_relaxed);
}

Block::~Block() {
  for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->obj);
  store_->blockBytes_.fetch_sub(static_cast<int64_t>(cap_ + extraBytes_),
                                std::memory_order_relaxed);
}

void* Block::Allocate(size_t size, size_t align) {
  size_t at = (used_ + align - 1) & ~(align - 1);
  if (at <= cap_ && size <= cap_ - at) {
    used_ = at + size;
    return data_.get() + at;
  }
  // No room left: a chunk of its own, freed with the block.
  extra_.push_back(std::make_unique<char[]>(size + align));
  extraBytes_ += size + align;
  store_->blockBytes_.fetch_add(static_cast<int64_t>(size + align), std::memory_order_relaxed);
  auto p = reinterpret_cast<uintptr_t>(extra_.back().get());
  return reinterpret_cast<void*>((p + align - 1) & ~(uintptr_t{align} - 1));
}

Text Block::Copy(std::string_view s) {
  if (s.empty()) return Text();
  char* p = static_cast<char*>(Allocate(8 + s.size(), 4));
  const uint32_t number = kNoNumber;
  uint32_t n = static_cast<uint32_t>(s.size());
  std::memcpy(p, &number, 4);
  std::memcpy(p + 4, &n, 4);
  std::memcpy(p + 8, s.data(), s.size());
  return Text::FromRep(p + 8);
}

}  // namespace qv::event
