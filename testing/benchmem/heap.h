// Counting the heap a program holds, so that a benchmark can print the
// bytes a step takes and a fuzz target can check a bound on memory, not
// only the absence of a crash. It replaces the global operator new and
// delete with ones that count the bytes live and their peak (malloc
// underneath, so the sanitizers see every block as before): include it in
// exactly one file of a program.
//
//   qv::benchmem::Heap::ResetPeak();
//   auto g = qv::addon::ParseLua(text);
//   size_t took = qv::benchmem::Heap::Peak();   // bytes at the peak of the parse
//
// Benchmarks and fuzz targets only, never linked into the program;
// header-only.
//
// May use: no other component.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qv::benchmem {

class Heap {
 public:
  // Bytes held now.
  static size_t Live() { return live().load(); }
  // The most bytes held at once since the last ResetPeak, above what was
  // held at that reset.
  static size_t Peak() { return peak().load() - base().load(); }
  static void ResetPeak() {
    base() = live().load();
    peak() = live().load();
  }

  static void* Take(size_t n, size_t align = 0) {
    if (n == 0) n = 1;
    void* p = align == 0 ? std::malloc(n) : alignedTake(n, align);
    if (p == nullptr) throw std::bad_alloc();
    const size_t now = live() += sizeOf(p, align);
    size_t top = peak().load();
    while (now > top && !peak().compare_exchange_weak(top, now)) {
    }
    return p;
  }
  // REQUIRES: `align` is the one `p` was taken with.
  static void Give(void* p, size_t align = 0) {
    if (p == nullptr) return;
    live() -= sizeOf(p, align);
    if (align == 0) {
      std::free(p);
    } else {
      alignedGive(p);
    }
  }

 private:
  // Windows' C library (msvcrt) has neither aligned_alloc nor a way to
  // measure an _aligned_malloc block, so an aligned block is carved out of
  // a larger malloc one whose address sits just before it.
#ifdef _WIN32
  static void* alignedTake(size_t n, size_t align) {
    void* raw = std::malloc(n + align + sizeof(void*));
    if (raw == nullptr) return nullptr;
    const uintptr_t at =
        (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(uintptr_t{align} - 1);
    reinterpret_cast<void**>(at)[-1] = raw;
    return reinterpret_cast<void*>(at);
  }
  static void* rawOf(void* p) { return static_cast<void**>(p)[-1]; }
  static void alignedGive(void* p) { std::free(rawOf(p)); }
  static size_t sizeOf(void* p, size_t align) { return _msize(align == 0 ? p : rawOf(p)); }
#else
  static void* alignedTake(size_t n, size_t align) {
    return std::aligned_alloc(align, (n + align - 1) / align * align);
  }
  static void alignedGive(void* p) { std::free(p); }
  static size_t sizeOf(void* p, size_t) { return malloc_usable_size(p); }
#endif

  static std::atomic<size_t>& live() {
    static std::atomic<size_t> v{0};
    return v;
  }
  static std::atomic<size_t>& peak() {
    static std::atomic<size_t> v{0};
    return v;
  }
  static std::atomic<size_t>& base() {
    static std::atomic<size_t> v{0};
    return v;
  }
};

}  // namespace qv::benchmem

// Every form, so that no block is taken by one allocator and given back to
// another.
void* operator new(size_t n) { return qv::benchmem::Heap::Take(n); }
void* operator new[](size_t n) { return qv::benchmem::Heap::Take(n); }
void* operator new(size_t n, std::align_val_t a) {
  return qv::benchmem::Heap::Take(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a) {
  return qv::benchmem::Heap::Take(n, static_cast<size_t>(a));
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return qv::benchmem::Heap::Take(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { qv::benchmem::Heap::Give(p); }
void operator delete[](void* p) noexcept { qv::benchmem::Heap::Give(p); }
void operator delete(void* p, size_t) noexcept { qv::benchmem::Heap::Give(p); }
void operator delete[](void* p, size_t) noexcept { qv::benchmem::Heap::Give(p); }
void operator delete(void* p, std::align_val_t a) noexcept {
  qv::benchmem::Heap::Give(p, static_cast<size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  qv::benchmem::Heap::Give(p, static_cast<size_t>(a));
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
  qv::benchmem::Heap::Give(p, static_cast<size_t>(a));
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
  qv::benchmem::Heap::Give(p, static_cast<size_t>(a));
}
void operator delete(void* p, const std::nothrow_t&) noexcept { qv::benchmem::Heap::Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { qv::benchmem::Heap::Give(p); }
