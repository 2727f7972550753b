// Case changes touch A-Z only, so UTF-8 sequences (all bytes >= 0x80)
// pass unchanged.
#include "base/ascii.h"

#include <cstdint>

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

}  // namespace qv::base
