// Checking that a text is JSON without parsing it into values.
//
//   text    = [BOM] ws value ws
//   value   = object | array | string | number | "true" | "false" | "null"
//   object  = "{" ws [ string ws ":" ws value ws *( "," ws string ws ":" ws value ws ) ] "}"
//   array   = "[" ws [ value ws *( "," ws value ws ) ] "]"
//   string  = '"' *( unescaped UTF-8 from U+0020 | "\" ( ["\/bfnrt] | "u" 4HEX ) ) '"'
//             (a "\u" high surrogate only with a "\u" low one after it)
//   number  = ["-"] ( "0" | [1-9] *DIGIT ) [ "." 1*DIGIT ] [ [eE] [+-] 1*DIGIT ]
//             (and no larger than a double holds)
//   ws      = *( " " | TAB | LF | CR )
//
// As for the parser (nlohmann's), a NUL byte after the value ends the text.
//
// Nesting is kept on a stack of its own, so a deep text costs memory, never
// the call stack.
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

#include "base/jsonread.h"
#include "base/utf8.h"

namespace qv::base::jsonread {
namespace {

// The bytes that stand for themselves inside a string: ASCII from the
// space on, but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; c++) t[c] = c != '"' && c != '\\';
  return t;
}();

class checker {
 public:
  explicit checker(std::string_view s) : s_(s) {}

  bool Text() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    std::vector<char> open;  // '{' or '[' of each container around the next value
    for (;;) {
      ws();
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      if (c == '{' || c == '[') {
        i_++;
        ws();
        char close = c == '{' ? '}' : ']';
        if (i_ < s_.size() && s_[i_] == close) {
          i_++;
        } else {
          open.push_back(c);
          if (c == '{' && !member()) return false;
          continue;  // the container's first value
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: containers end, or the next value of one follows.
      for (;;) {
        ws();
        // The parser takes a NUL byte where a token could begin for the
        // end of the text: after the value, whatever follows is not read.
        if (open.empty()) return i_ == s_.size() || s_[i_] == '\0';
        if (i_ >= s_.size()) return false;
        char d = s_[i_++];
        if (d == ',') {
          if (open.back() == '{' && !member()) return false;
          break;
        }
        if (d != (open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  void ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      i_++;
    }
  }

  // A key and its colon, white space before each.
  bool member() {
    ws();
    if (i_ >= s_.size() || s_[i_] != '"' || !str()) return false;
    ws();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    i_++;
    return true;
  }

  bool scalar() {
    switch (s_[i_]) {
      case '"':
        return str();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return num();
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Four hexadecimal digits after "\u".
  bool hex4(uint32_t* v) {
    if (s_.size() - i_ < 4) return false;
    uint32_t x = 0;
    for (int k = 0; k < 4; k++) {
      char c = s_[i_++];
      x <<= 4;
      if (c >= '0' && c <= '9') {
        x |= uint32_t(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        x |= uint32_t(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        x |= uint32_t(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *v = x;
    return true;
  }

  // REQUIRES: s_[i_] is the opening quote.
  bool str() {
    i_++;
    for (;;) {
      // Runs of plain ASCII first: most of any text.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(s_.data()) + i_;
      const unsigned char* end = reinterpret_cast<const unsigned char*>(s_.data()) + s_.size();
      while (p != end && kPlain[*p]) p++;
      i_ = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s_.data()));
      if (p == end) return false;
      unsigned char c = *p;
      if (c == '"') {
        i_++;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        uint32_t rune = 0;
        size_t n = DecodeRune(s_, i_, &rune);
        if (n == 0) return false;
        i_ += n;
        continue;
      }
      // A backslash.
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        uint32_t u = 0;
        if (!hex4(&u)) return false;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (s_.size() - i_ < 2 || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
          i_ += 2;
          uint32_t low = 0;
          if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return false;
      }
    }
  }

  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool num() {
    const size_t start = i_;
    if (s_[i_] == '-') i_++;
    if (!digit()) return false;
    const size_t intStart = i_;
    if (s_[i_] == '0') {
      i_++;
    } else {
      while (digit()) i_++;
    }
    const size_t intEnd = i_;
    size_t fracStart = i_, fracEnd = i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      i_++;
      fracStart = i_;
      if (!digit()) return false;
      while (digit()) i_++;
      fracEnd = i_;
    }
    bool exponent = false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      exponent = true;
      i_++;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) i_++;
      if (!digit()) return false;
      while (digit()) i_++;
    }
    // Only a number with an exponent, or with more integer digits than a
    // double's largest value has, can be too large.
    if (!exponent && intEnd - intStart <= 308) return true;
    double v = 0;
    std::from_chars_result r = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (r.ec != std::errc::result_out_of_range) return true;
    // Out of range: too large, or too small (which reads as zero and is
    // fine). The decimal exponent of the first significant digit tells.
    int64_t e = 0;
    if (exponent) {
      size_t k = fracEnd;
      while (s_[k] != 'e' && s_[k] != 'E') k++;
      k++;
      bool neg = s_[k] == '-';
      if (s_[k] == '+' || s_[k] == '-') k++;
      for (; k < i_; k++) {
        if (e < 1'000'000'000) e = e * 10 + (s_[k] - '0');
      }
      if (neg) e = -e;
    }
    if (s_[intStart] != '0') return e + int64_t(intEnd - intStart) - 1 < 0;
    size_t k = fracStart;
    while (k < fracEnd && s_[k] == '0') k++;
    return e - int64_t(k - fracStart) - 1 < 0;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool Valid(std::string_view text) { return checker(text).Text(); }

}  // namespace qv::base::jsonread
