// Case changes touch A-Z only, so UTF-8 sequences (all bytes >= 0x80)
// pass unchanged.
#include "base/ascii.h"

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

}  // namespace qv::base
