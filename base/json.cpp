// JSON output. See json.h for the number and text rules.
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/encoding.h"
#include "base/utf8.h"

namespace qv::base {

void AppendJsonDouble(std::string* out, double v) {
  if (std::isnan(v) || std::isinf(v)) {
    out->append("null");
    return;
  }
  char buf[400];
  double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // Drop leading zeros of the exponent: 1e-07 -> 1e-7, 1e+021 never occurs.
    std::string_view s(buf, res.ptr - buf);
    size_t e = s.find('e');
    out->append(s.substr(0, e + 2));
    size_t k = e + 2;
    while (k + 1 < s.size() && s[k] == '0') ++k;
    out->append(s.substr(k));
    return;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out->append(buf, res.ptr);
}

namespace {

// A spilling writer reserves the text it holds between spills up front
// when that is at most kSpillRoom, with kItemRoom for the item that passes
// the mark.
constexpr size_t kSpillRoom = size_t{1} << 20;
constexpr size_t kItemRoom = 4096;

// What may follow a key: ": " or ":" (the first one or two bytes).
constexpr char kColon[] = ": ";

// Appends `v` in quotes and then the first `tail` bytes of kColon, when
// nothing in `v` needs an escape; otherwise appends nothing and returns
// false. The bytes are checked and copied eight at a time, into room made
// once for the whole.
bool appendPlain(std::string* out, std::string_view v, size_t tail) {
  const size_t at = out->size();
  const size_t n = v.size();
  bool plain = true;
  auto refuse = [&] {
    plain = false;
    return at;
  };
  // The quotes, the tail and up to 8 bytes written past the text's end
  // (overwritten by what follows, or cut off).
  out->resize_and_overwrite(at + n + 12, [&](char* p, size_t) -> size_t {
    char* q = p + at;
    *q++ = '"';
    uint64_t w;
    if (n < 8) {
      w = jsonword::Short(v.data(), n);
      if (!jsonword::Plain(w)) return refuse();
      std::memcpy(q, &w, 8);
    } else {
      for (size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&w, v.data() + i, 8);
        if (!jsonword::Plain(w)) return refuse();
        std::memcpy(q + i, &w, 8);
      }
      std::memcpy(&w, v.data() + n - 8, 8);
      if (!jsonword::Plain(w)) return refuse();
      std::memcpy(q + n - 8, &w, 8);
    }
    q += n;
    *q++ = '"';
    std::memcpy(q, kColon, 2);
    return static_cast<size_t>(q - p) + tail;
  });
  return plain;
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view v) {
  if (appendPlain(out, v, 0)) return;
  out->reserve(out->size() + v.size() + 2);
  out->push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < v.size();) {
    if (i + 8 <= v.size()) {
      uint64_t w;
      std::memcpy(&w, v.data() + i, 8);
      if (jsonword::Plain(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      uint32_t rune;
      size_t n = DecodeRune(v, i, &rune);
      if (n != 0 && rune != 0x2028 && rune != 0x2029) {
        i += n;
        continue;
      }
      out->append(v.substr(start, i - start));
      if (n == 0) {
        // A byte that starts no character is written as the replacement
        // character itself, as a text read back from our own JSON holds it,
        // so that a text gives the same bytes before and after a round trip.
        out->append("\xEF\xBF\xBD");
        i += 1;
      } else {
        out->append(rune == 0x2028 ? "\\u2028" : "\\u2029");
        i += n;
      }
      start = i;
      continue;
    }
    out->append(v.substr(start, i - start));
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out->append(buf);
      }
    }
    ++i;
    start = i;
  }
  out->append(v.substr(start));
  out->push_back('"');
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * indent_, ' ');
}

void JsonWriter::nextItem() {
  if (out_.size() >= spillAt_) spill();
  Level& level = stack_.back();
  if (level.count > 0) out_.push_back(',');
  if (indent_ > 0) newline();
  ++level.count;
}

void JsonWriter::SpillTo(std::function<void(std::string_view)> to, size_t bytes) {
  spillTo_ = std::move(to);
  spillAt_ = spillTo_ ? bytes : SIZE_MAX;
  // The text held between spills stays under `bytes` and an item: room for
  // that at once, rather than doubling up to it through blocks of half,
  // a quarter... of its size.
  if (spillTo_ && bytes <= kSpillRoom) out_.reserve(out_.size() + bytes + kItemRoom);
}

void JsonWriter::spill() {
  spillTo_(out_);
  out_.clear();
}

void JsonWriter::Flush() {
  if (spillTo_ && !out_.empty()) spill();
}

JsonWriter& JsonWriter::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({false, 0});
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  bool empty = stack_.back().count == 0;
  stack_.pop_back();
  if (indent_ > 0 && !empty) newline();
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({true, 0});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  bool empty = stack_.back().count == 0;
  stack_.pop_back();
  if (indent_ > 0 && !empty) newline();
  out_.push_back(']');
  return *this;
}

void JsonWriter::longKey(std::string_view key) {
  const size_t tail = indent_ > 0 ? 2 : 1;
  if (!appendPlain(&out_, key, tail)) {
    AppendJsonString(&out_, key);
    out_.append(kColon, tail);
  }
}

JsonWriter& JsonWriter::String(std::string_view v) {
  beforeValue();
  AppendJsonString(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  beforeValue();
  const size_t at = out_.size();
  out_.resize_and_overwrite(at + 20, [&](char* p, size_t n) {
    return static_cast<size_t>(std::to_chars(p + at, p + n, v).ptr - p);
  });
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  beforeValue();
  const size_t at = out_.size();
  out_.resize_and_overwrite(at + 20, [&](char* p, size_t n) {
    return static_cast<size_t>(std::to_chars(p + at, p + n, v).ptr - p);
  });
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  beforeValue();
  AppendJsonDouble(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  beforeValue();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::Bytes(std::string_view bytes) {
  beforeValue();
  AppendJsonString(&out_, Base64Encode(bytes));
  return *this;
}

JsonWriter& JsonWriter::Time(const base::Time& t) {
  beforeValue();
  AppendJsonString(&out_, t.RFC3339());
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  beforeValue();
  out_.append(json);
  return *this;
}

namespace {

// Writes `n` times "0," at `p`; returns the end.
char* writeZeros(char* p, size_t n) {
  static constexpr std::string_view kZeros =
      "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
      "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
  while (n > 0) {
    const size_t take = std::min(n, kZeros.size() / 2);
    std::memcpy(p, kZeros.data(), take * 2);
    p += take * 2;
    n -= take;
  }
  return p;
}

}  // namespace

JsonWriter& JsonWriter::Ints(const std::vector<int64_t>& v) {
  return Ints(0, std::span<const int64_t>(v));
}

JsonWriter& JsonWriter::Ints(int64_t zeros, std::span<const int64_t> v) {
  if (indent_ > 0) {
    BeginArray();
    for (int64_t i = 0; i < zeros; i++) Int(0);
    for (int64_t x : v) Int(x);
    return EndArray();
  }
  // Compact: the same bytes, written straight into the text (long series
  // of slots are most of a summary).
  beforeValue();
  const size_t n = static_cast<size_t>(std::max<int64_t>(zeros, 0)) + v.size();
  if (n == 0) {
    out_.append("[]");
    return *this;
  }
  out_.push_back('[');
  const size_t lead = static_cast<size_t>(std::max<int64_t>(zeros, 0));
  const size_t at = out_.size();
  out_.resize(at + lead * 2 + v.size() * 21);
  char* p = writeZeros(out_.data() + at, lead);
  // Runs of zeros (most of a long series) are copied in as "0,0,...".
  for (size_t i = 0; i < v.size();) {
    if (v[i] == 0) {
      size_t run = 1;
      while (i + run < v.size() && v[i + run] == 0) ++run;
      p = writeZeros(p, run);
      i += run;
      continue;
    }
    p = std::to_chars(p, p + 20, v[i]).ptr;
    *p++ = ',';
    ++i;
  }
  out_.resize(static_cast<size_t>(p - out_.data()));
  out_.back() = ']';
  return *this;
}

JsonWriter& JsonWriter::Strings(const std::vector<std::string>& v) {
  BeginArray();
  for (const std::string& x : v) String(x);
  return EndArray();
}

std::string EscapeHTMLInJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 16);
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace qv::base
