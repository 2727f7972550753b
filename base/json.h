// A JSON writer that follows our output conventions exactly.
//
//   base::JsonWriter w;
//   w.BeginObject();
//   w.Key("name").String("Aria");
//   w.Key("dps").Double(166.66666666666666);
//   w.Key("at").Time(t);
//   w.EndObject();
//   std::string text = w.Take();   // {"name":"Aria","dps":166.66666666666666,"at":"..."}
//
// Commas and (with an indent) line breaks are placed by the writer; the
// caller writes fields in record order and decides what to leave out.
// A long text can go out as it is written (SpillTo), so that it is never
// held whole.
// Numbers: integers as they are; doubles in the shortest form that reads
// back to the same value, without a fraction when whole, in plain notation
// for magnitudes in [1e-6, 1e21) and in exponent notation outside
// ("1e+21", "1e-7"); NaN and infinities, which JSON cannot hold, as null.
// Texts: quotes, backslashes and control characters escaped (\n, \r, \t,
// else \u00XX), U+2028 and U+2029 escaped, invalid UTF-8 replaced by
// U+FFFD. Bytes as standard base64 with padding; times in RFC 3339.
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace qv::base {

// The writer's own checks of texts eight bytes at a time (for its inline
// parts; not for other callers).
namespace jsonword {

// Whether none of the 8 bytes of `w` needs a look: each is printable
// ASCII other than a quote or a backslash.
inline bool Plain(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto hasZero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;  // a byte below 0x20
  return ((w & kHigh) | control | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) == 0;
}

// The `n` (< 8) bytes at `p` as the low bytes of a word whose other bytes
// are spaces, read without a call and without a byte past the end.
inline uint64_t Short(const char* p, size_t n) {
  constexpr uint64_t kSpaces = 0x2020202020202020ULL;
  if (n == 0) return kSpaces;
  uint64_t w;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);  // overlaps `lo` with the same bytes
    w = lo | uint64_t{hi} << (8 * (n - 4));
  } else {
    const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    w = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
  return w | kSpaces << (8 * n);
}

}  // namespace jsonword

class JsonWriter {
 public:
  // indent 0 writes compactly; 2 writes Go's indented form (two spaces a
  // level, "key": value, empty containers as [] and {}).
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // REQUIRES: inside an object, before each value.
  JsonWriter& Key(std::string_view key) {
    beforeValue();
    if (!shortKey(key)) longKey(key);
    afterKey_ = true;
    return *this;
  }

  JsonWriter& String(std::string_view v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  JsonWriter& Bytes(std::string_view bytes);
  JsonWriter& Time(const base::Time& t);
  // A value that is already JSON, written as it is (e.g. a nested record
  // written by its own writer, compact).
  JsonWriter& Raw(std::string_view json);

  // Lists of plain values, written as arrays ([] when empty).
  JsonWriter& Ints(const std::vector<int64_t>& v);
  // `zeros` zeros and then the values of `v`, as one array.
  JsonWriter& Ints(int64_t zeros, std::span<const int64_t> v);
  JsonWriter& Strings(const std::vector<std::string>& v);

  // From now on, hands the text written so far to `to` whenever it holds
  // at least `bytes` bytes between two items, and forgets it, keeping the
  // buffer's memory: `to` sees the whole text in order, a piece at a time,
  // once Flush hands on the rest. An empty `to` keeps the whole text again.
  void SpillTo(std::function<void(std::string_view)> to, size_t bytes = size_t{64} << 10);
  // Hands what is held to the SpillTo function, if there is one.
  void Flush();

  // The text written (since the last spill, with SpillTo).
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  struct Level {
    bool array;
    int count;
  };
  void beforeValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!stack_.empty()) {
      nextItem();
    }
  }
  void nextItem();
  void newline();
  void spill();
  // A key of at most 16 bytes that need no escape, written with its colon
  // into room made once; returns false, writing nothing, for another.
  // Inline: a literal key's checks and copies fold into a few stores.
  bool shortKey(std::string_view key) {
    const size_t n = key.size();
    if (n > 16) return false;
    uint64_t head, tail;
    if (n >= 8) {
      std::memcpy(&head, key.data(), 8);
      std::memcpy(&tail, key.data() + n - 8, 8);
    } else {
      head = tail = jsonword::Short(key.data(), n);
    }
    if (!jsonword::Plain(head) || !jsonword::Plain(tail)) return false;
    const size_t at = out_.size();
    const size_t colon = indent_ > 0 ? 2 : 1;
    out_.resize_and_overwrite(at + 20, [&](char* p, size_t) {
      p += at;
      p[0] = '"';
      std::memcpy(p + 1, &head, 8);
      if (n > 8) std::memcpy(p + 1 + n - 8, &tail, 8);
      p[1 + n] = '"';
      std::memcpy(p + 2 + n, ": ", 2);
      return at + 2 + n + colon;
    });
    return true;
  }
  void longKey(std::string_view key);

  int indent_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  size_t spillAt_ = SIZE_MAX;
  std::function<void(std::string_view)> spillTo_;
};

// The number and text forms on their own.
void AppendJsonDouble(std::string* out, double v);
void AppendJsonString(std::string* out, std::string_view v);

// JSON text with "<", ">" and "&" written as \u003c, \u003e and \u0026, so
// that no HTML reader takes any of it for markup. The JSON means the same.
std::string EscapeHTMLInJSON(std::string_view json);

}  // namespace qv::base
