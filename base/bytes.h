// Equality of short byte runs, inline: the texts a parser compares on every
// line (GUIDs, names, event names, stamps) are mostly under 64 bytes, where
// a call to memcmp costs more than the compare itself.
//
//   if (base::SameBytes(text, last)) return cached;
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::base {

namespace bytes_internal {
inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace bytes_internal

// Whether the `n` bytes at `a` and `b` are equal. Up to 64 bytes they are
// compared a word at a time (the last word overlapping), longer runs by
// memcmp.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  using bytes_internal::load4;
  using bytes_internal::load8;
  if (n >= 8) {
    if (n > 64) return std::memcmp(a, b, n) == 0;
    uint64_t diff = load8(a + n - 8) ^ load8(b + n - 8);
    for (size_t i = 0; i + 8 < n; i += 8) diff |= load8(a + i) ^ load8(b + i);
    return diff == 0;
  }
  if (n >= 4) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether `a` and `b` hold the same bytes.
inline bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

}  // namespace qv::base
