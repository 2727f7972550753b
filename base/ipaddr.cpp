// Address literals:
//   ipv4 = dec "." dec "." dec "." dec           dec = "0" | [1-9][0-9]{0,2} (at most 255)
//   ipv6 = groups with at most one "::", 8 groups in all (an ipv4 tail counts as 2)
#include "base/ipaddr.h"

#include <array>

namespace qv::base {
namespace {

// Writes up to four bytes to `out`, some of them possibly before it fails. Text left after the
// fourth number makes it fail.
bool parseV4(std::string_view s, unsigned char* out) {
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) v = v * 10 + (s[n++] - '0');
    // The digit loop stops after four digits, so v stays below 10000 and a number that is too long
    // shows up as n > 3. "0" passes, "01" does not.
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return false;
    out[part] = static_cast<unsigned char>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gathers the bytes before "::" in `head` and those after it in `tail`, and joins them at the end,
// so `out` is written only on success.
bool parseV6(std::string_view s, unsigned char* out) {
  std::array<unsigned char, 16> head{}, tail{};
  size_t nHead = 0, nTail = 0;  // bytes before and after "::"
  bool gap = false;
  if (s.starts_with("::")) {
    gap = true;
    s.remove_prefix(2);
  } else if (s.starts_with(":")) {
    return false;
  }
  while (!s.empty()) {
    auto& buf = gap ? tail : head;
    size_t& n = gap ? nTail : nHead;
    // A dotted IPv4 tail ends the address.
    size_t colon = s.find(':');
    std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      // The room is checked first because `parseV4` writes straight into the buffer: after seven
      // groups, 14 + 4 is over 16.
      if (n + 4 > 16 || !parseV4(group, buf.data() + n)) return false;
      n += 4;
      s = {};
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned v = 0;
    for (char c : group) {
      int d = hexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    if (n + 2 > 16) return false;
    buf[n++] = static_cast<unsigned char>(v >> 8);
    buf[n++] = static_cast<unsigned char>(v);
    if (colon == std::string_view::npos) {
      s = {};
      break;
    }
    s.remove_prefix(colon + 1);
    if (s.starts_with(":")) {
      if (gap) return false;
      gap = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a trailing single ":"
    }
  }
  // With "::" at most 14 bytes may be given, since it stands for at least one group;
  // "1:2:3:4:5:6:7::" has exactly 14.
  if (gap ? nHead + nTail > 14 : nHead != 16) return false;
  std::array<unsigned char, 16> all{};
  for (size_t i = 0; i < nHead; i++) all[i] = head[i];
  // The tail is set against the end: in "2001:DB8::ff00:42" its 4 bytes land at 12 to 15, and
  // bytes 4 to 11 stay zero.
  for (size_t i = 0; i < nTail; i++) all[16 - nTail + i] = tail[i];
  for (size_t i = 0; i < 16; i++) out[i] = all[i];
  return true;
}

}  // namespace

std::optional<std::vector<unsigned char>> ParseIP(std::string_view text) {
  std::vector<unsigned char> out(4);
  if (parseV4(text, out.data())) return out;
  // Bytes left by the failed IPv4 try do no harm, as `parseV6` overwrites all 16 when it succeeds.
  out.resize(16);
  if (parseV6(text, out.data())) return out;
  return std::nullopt;
}

bool IsLoopbackIP(const std::vector<unsigned char>& ip) {
  if (ip.size() == 4) return ip[0] == 127;
  if (ip.size() != 16) return false;
  bool zeros10 = true;
  for (size_t i = 0; i < 10; i++) zeros10 = zeros10 && ip[i] == 0;
  if (!zeros10) return false;
  if (ip[10] == 0 && ip[11] == 0 && ip[12] == 0 && ip[13] == 0 && ip[14] == 0) return ip[15] == 1;
  return ip[10] == 0xff && ip[11] == 0xff && ip[12] == 127;
}

}  // namespace qv::base
