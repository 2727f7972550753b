// Case changes touch A-Z only, so UTF-8 sequences (all bytes >= 0x80)
// pass unchanged.
#include "base/ascii.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(_WIN32) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define QV_FIND_SSE2 1
#endif

namespace qv::base {
namespace {

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerByte(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Both bytes are folded before comparing, so only letter pairs match: '@' (0x40) and '`' (0x60)
  // differ by the case bit alone and still count as different.
  for (size_t i = 0; i < a.size(); i++) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

size_t CountByte(std::string_view s, char c) {
  size_t n = 0;
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    // At most 255 bytes a run, so that a byte-sized counter cannot wrap.
    const size_t run = left < 255 ? left : 255;
    uint8_t k = 0;
    for (size_t i = 0; i < run; ++i) k += static_cast<uint8_t>(p[i] == c);
    n += k;
    p += run;
    left -= run;
  }
  return n;
}

#ifdef _WIN32
const char* FindByte(const char* p, size_t n, char c) {
#ifdef QV_FIND_SSE2
  const __m128i want = _mm_set1_epi8(c);
  size_t i = 0;
  // The bound keeps each 16-byte load inside the `n` bytes. With n = 40 the loads start at 0 and
  // 16, and the last 8 bytes go to the loop below. `p` needs no alignment, as the load is an
  // unaligned one.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, want));
    // Bit k of `hits` stands for byte k of the block, so the lowest set bit is the first match:
    // 0x28 gives offset 3.
    if (hits != 0) return p + i + std::countr_zero(static_cast<unsigned>(hits));
  }
  for (; i < n; ++i) {
    if (p[i] == c) return p + i;
  }
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(p, c, n));
#endif
}
#endif

}  // namespace qv::base
