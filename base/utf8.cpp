// UTF-8 (RFC 3629): 1 to 4 bytes a rune, shortest form only. Lower-casing
// follows the simple case mapping of UnicodeData.txt for the blocks that
// `ToLowerRune` names.
#include "base/utf8.h"

namespace qv::base {

size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t r;
  if (c < 0x80) {
    *rune = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    r = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  if ((n == 2 && r < 0x80) || (n == 3 && r < 0x800) || (n == 4 && r < 0x10000) ||
      (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
    return 0;
  }
  *rune = r;
  return n;
}

void AppendRune(std::string* out, uint32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

uint32_t ToLowerRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  // Latin-1 Supplement: À..Þ but the multiplication sign.
  if (r >= 0xC0 && r <= 0xDE) return r == 0xD7 ? r : r + 0x20;
  if (r >= 0x100 && r <= 0x17F) {
    // Latin Extended-A pairs capital + small, with three runs of their own.
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) {
      return (r % 2 == 1) ? r + 1 : r;
    }
    if (r == 0x131 || r == 0x138 || r == 0x149 || r == 0x17F) return r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (r >= 0x370 && r <= 0x3FF) {
    // Greek: the accented capitals, then Α..Ω (U+03A2 is unassigned).
    if (r == 0x386) return 0x3AC;
    if (r >= 0x388 && r <= 0x38A) return r + 0x25;
    if (r == 0x38C) return 0x3CC;
    if (r == 0x38E || r == 0x38F) return r + 0x3F;
    if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 0x20;
    // Archaic letters and symbols.
    if (r == 0x370 || r == 0x372 || r == 0x376) return r + 1;
    if (r >= 0x3D8 && r <= 0x3EF) return (r % 2 == 0) ? r + 1 : r;
    switch (r) {
      case 0x37F:
        return 0x3F3;
      case 0x3CF:
        return 0x3D7;
      case 0x3F4:
        return 0x3B8;
      case 0x3F7:
        return 0x3F8;
      case 0x3F9:
        return 0x3F2;
      case 0x3FA:
        return 0x3FB;
      case 0x3FD:
        return 0x37B;
      case 0x3FE:
        return 0x37C;
      case 0x3FF:
        return 0x37D;
      default:
        return r;
    }
  }
  if (r >= 0x400 && r <= 0x42F) {
    // Cyrillic: Ѐ..Џ, then А..Я.
    return r < 0x410 ? r + 0x50 : r + 0x20;
  }
  if (r >= 0x460 && r <= 0x4FF) {
    // Cyrillic extensions pair capital + small, but for U+0482..U+0489
    // (signs), Ӏ and the run U+04C1..U+04CE, which pairs odd + even.
    if (r >= 0x482 && r <= 0x489) return r;
    if (r == 0x4C0) return 0x4CF;
    if (r >= 0x4C1 && r <= 0x4CE) return (r % 2 == 1) ? r + 1 : r;
    if (r == 0x4CF) return r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (r == 0x212A) return 'k';
  return r;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(ToLowerRune(c)));
      ++i;
      continue;
    }
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    AppendRune(&out, ToLowerRune(r));
    i += n;
  }
  return out;
}

}  // namespace qv::base
