// A small printf for our message verbs (see format.h). Flags: '0' and a
// decimal width; '-' pads on the right.
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace qv::base {

namespace {

// Items are joined by one space and not quoted, so {"a", "b c"} gives "[a b c]" and an empty list
// gives "[]".
std::string joinList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

// A 64-bit value has at most 16 hexadecimal digits, so the buffer always has room; to_chars writes
// lower case and no terminator.
void appendHex(std::string* out, uint64_t v, bool upper) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  if (upper) {
    for (char* p = buf; p < res.ptr; ++p) {
      if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  out->append(buf, res.ptr);
}

// The width counts bytes, not characters, so "ë" in UTF-8 counts as two. A body that is already
// wide enough is written whole, never cut. Left wins over zero: zeros on the right would turn 7
// into 700.
void pad(std::string* out, std::string_view body, int width, bool zero, bool left) {
  int n = static_cast<int>(body.size());
  if (width <= n) {
    out->append(body);
    return;
  }
  if (left) {
    out->append(body);
    out->append(width - n, ' ');
    return;
  }
  if (zero) {
    // Zeros go after a sign.
    size_t start = 0;
    // With -7 at width 3 the sign goes out first, then 3 - 2 = 1 zero, then "7", giving "-07"; the
    // count of zeros is taken from the whole body, sign included.
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      out->push_back(body[0]);
      start = 1;
    }
    out->append(width - n, '0');
    out->append(body.substr(start));
    return;
  }
  out->append(width - n, ' ');
  out->append(body);
}

}  // namespace

FormatArg::FormatArg(const std::vector<int64_t>& v) : kind_(Kind::kList) {
  std::vector<std::string> items;
  for (int64_t x : v) items.push_back(std::to_string(x));
  list_ = joinList(items);
}

FormatArg::FormatArg(const std::vector<int>& v) : kind_(Kind::kList) {
  std::vector<std::string> items;
  for (int x : v) items.push_back(std::to_string(x));
  list_ = joinList(items);
}

FormatArg::FormatArg(const std::vector<std::string>& v) : kind_(Kind::kList), list_(joinList(v)) {}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t rune;
    size_t n = DecodeRune(text, i, &rune);
    // A length of 0 marks a byte that starts no valid character. Stepping on by one byte here
    // keeps the loop moving, as adding n would not.
    if (n == 0) {
      out += "\\x";
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (rune < 0x20 || rune == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", rune);
          out += buf;
        } else if (rune >= 0x80 && rune < 0xA0) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", rune);
          out += buf;
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string FormatFloatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest digits and their decimal exponent, from the scientific form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  std::string mantissa(sci.substr(0, e));
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over: "1e+21" is read from
  // "21", and "1.5e-07" from "-07", which gives -7.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  bool negative = mantissa[0] == '-';
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (exp < -4 || exp >= 6) {
    std::string out = negative ? "-" : "";
    out += digits[0];
    // For 1.5e-07 the digits are "15": the first goes before the point and the rest after it. A
    // single digit gets no point, so 1e21 becomes "1e+21".
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  char plain[64];
  auto r2 = std::to_chars(plain, plain + sizeof plain, v, std::chars_format::fixed);
  return std::string(plain, r2.ptr);
}

// Walks the format once and takes one argument per verb, from left to right. A mismatch does not
// fail but leaves a mark such as "%!(NOVERB)" in the text. The arguments hold views of texts and
// pointers to errors, so the caller's values must live until this returns.
std::string formatArgs(std::string_view format, const FormatArg* args, size_t count,
                       std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    ++i;
    bool zero = false, left = false;
    // Flags come before the width: in "%020d" the first 0 is the flag, and the digit loop below
    // then reads 20, its own 0 included.
    while (i < format.size() && (format[i] == '0' || format[i] == '-')) {
      if (format[i] == '0') zero = true;
      if (format[i] == '-') left = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + (format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // Tested before an argument is taken, so "%%" uses none up.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = args[next++];
    std::string body;
    switch (a.kind_) {
      case FormatArg::Kind::kBool:
        body = a.int_ ? "true" : "false";
        break;
      case FormatArg::Kind::kInt:
        if (verb == 'x' || verb == 'X') {
          uint64_t u =
              a.int_ < 0 ? 0ULL - static_cast<uint64_t>(a.int_) : static_cast<uint64_t>(a.int_);
          // The magnitude is found in unsigned arithmetic because the lowest int64_t has no
          // positive counterpart; it gives "-8000000000000000", and -255 gives "-ff". The sign
          // comes first so that `pad` can put zeros after it.
          if (a.int_ < 0) body += '-';
          appendHex(&body, u, verb == 'X');
        } else {
          body = std::to_string(a.int_);
        }
        break;
      case FormatArg::Kind::kUint:
        if (verb == 'x' || verb == 'X') {
          appendHex(&body, a.uint_, verb == 'X');
        } else {
          body = std::to_string(a.uint_);
        }
        break;
      case FormatArg::Kind::kDouble:
        body = FormatFloatG(a.double_);
        break;
      case FormatArg::Kind::kText:
        if (verb == 'q') {
          body = Quote(a.text_);
        } else if (verb == 'x' || verb == 'X') {
          // Reading the bytes as unsigned keeps those from 0x80 up from turning negative, so FF
          // prints as two digits.
          for (unsigned char b : a.text_) {
            char hb[3];
            std::snprintf(hb, sizeof hb, verb == 'x' ? "%02x" : "%02X", b);
            body += hb;
          }
        } else {
          body = a.text_;
        }
        break;
      case FormatArg::Kind::kError:
        // An empty error is never attached as a cause. `Sprintf` passes no list, so there %w
        // writes just the text.
        if (verb == 'w' && wrapped != nullptr && *a.error_) {
          wrapped->push_back(*a.error_);
        }
        body = a.error_->ok() ? "<nil>" : a.error_->Message();
        if (verb == 'q') body = Quote(body);
        break;
      case FormatArg::Kind::kDuration:
        body = FormatDuration(Duration(a.int_));
        break;
      case FormatArg::Kind::kList:
        body = a.list_;
        break;
    }
    pad(&out, body, width, zero, left);
  }
  // One mark stands for the leftover arguments, however many there are.
  if (next < count) {
    out += "%!(EXTRA)";
  }
  return out;
}

}  // namespace qv::base
