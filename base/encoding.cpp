// Base64 (RFC 4648, standard alphabet, '=' padding) and hexadecimal.
#include "base/encoding.h"

#include "base/format.h"

namespace qv::base {

namespace {
// A character's index is its 6-bit value; `decodeChar` is the inverse and must stay in step with
// it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, '=' included, so padding in a wrong place is
// refused like any other bad character.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The cast to unsigned matters: a negative `char` would be sign-extended and its ones would
  // spill over the other bytes of the word.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "foo" is 0x666F6F, which gives 25,
    // 38, 61, 47 and so "Zm9v".
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with four zero bits: "f" gives 25 and 32, so
  // "Zg==".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Fail(Errorf("base64: illegal data at byte %d", text.size() / 4 * 4));
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group. Once one is seen,
      // the check below refuses any other character after it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return Fail(Errorf("base64: illegal data at byte %d", i + k));
      v[k] = decodeChar(c);
      if (v[k] < 0) return Fail(Errorf("base64: illegal data at byte %d", i + k));
    }
    uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits under the padding must be zero.
    if ((pads == 1 && (word & 0xFF) != 0) || (pads == 2 && (word & 0xFFFF) != 0)) {
      // Without this check several texts would decode to the same bytes. "Zh==" gives the word
      // 0x661000, whose low 16 bits are not zero, so it is refused at byte 1, the last character
      // before the padding.
      return Fail(Errorf("base64: illegal data at byte %d", i + 4 - pads - 1));
    }
    out += static_cast<char>((word >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((word >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(word & 0xFF);
  }
  return out;
}

std::string HexEncode(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking the bytes as unsigned keeps `b >> 4` within 0 to 15, the range of `digits`.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail(Errorf("hex: invalid text %q", text));
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The text's length is even here, so `i + 1` is always in range. Digits of either case are
    // accepted, even mixed.
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail(Errorf("hex: invalid text %q", text));
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace qv::base
