// UTF-8 repair: valid sequences are kept, every other byte becomes
// U+FFFD (EF BF BD). ASCII is checked eight bytes at a time.
#include "logs/engine/parquet/valid_text.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace qv::parquet {

bool IsUtf8(std::string_view v) {
  size_t i = 0;
  while (i < v.size()) {
    if (i + 8 <= v.size()) {
      uint64_t word;
      std::memcpy(&word, v.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(v[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t rune;
    size_t n = base::DecodeRune(v, i, &rune);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToUtf8(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (size_t i = 0; i < v.size();) {
    uint32_t rune;
    size_t n = static_cast<unsigned char>(v[i]) < 0x80 ? 1 : base::DecodeRune(v, i, &rune);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(v.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace qv::parquet
