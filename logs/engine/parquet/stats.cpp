// Text bounds of the column index. Bytes compare as unsigned bytes, which
// for UTF-8 is the order of the code points, so raising the last code point
// of a prefix gives a text above every text with that prefix.
#include "logs/engine/parquet/stats.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "logs/engine/parquet/thrift.h"

namespace qv::parquet {
namespace {

// The longest prefix of at most 16 bytes that does not split a UTF-8
// sequence (a plain 16-byte cut when the text has no boundary there).
size_t cutPoint(std::string_view v) {
  size_t cut = kIndexBoundLength;
  while (cut > 0 && (static_cast<uint8_t>(v[cut]) & 0xC0) == 0x80) --cut;
  return cut == 0 ? kIndexBoundLength : cut;
}

size_t runeLength(uint32_t r) { return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4; }

// Splits a valid UTF-8 text into (start, rune) pairs; false when invalid.
bool runes(std::string_view text, std::vector<std::pair<size_t, uint32_t>>* out) {
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    size_t n = base::DecodeRune(text, i, &r);
    if (n == 0) return false;
    out->push_back({i, r});
    i += n;
  }
  return true;
}

template <class T>
T load(std::string_view bytes) {
  T v{};
  std::memcpy(&v, bytes.data(), std::min(sizeof(T), bytes.size()));
  return v;
}

template <class T>
int compare(std::string_view a, std::string_view b) {
  T x = load<T>(a), y = load<T>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int CompareStat(PhysicalType type, std::string_view a, std::string_view b) {
  switch (type) {
    case PhysicalType::kInt64:
      return compare<int64_t>(a, b);
    case PhysicalType::kInt32:
      return compare<int32_t>(a, b);
    case PhysicalType::kDouble:
      return compare<double>(a, b);
    case PhysicalType::kBoolean:
    case PhysicalType::kByteArray:
      return a.compare(b);
  }
  return 0;
}

void MergeStats(PhysicalType type, const Stats& s, Stats* into) {
  into->nullCount += s.nullCount;
  if (!s.hasMinMax) return;
  if (!into->hasMinMax) {
    into->hasMinMax = true;
    into->min = s.min;
    into->max = s.max;
    return;
  }
  if (CompareStat(type, s.min, into->min) < 0) into->min = s.min;
  if (CompareStat(type, s.max, into->max) > 0) into->max = s.max;
}

void WriteStats(ThriftWriter* w, int16_t id, const Stats& s) {
  w->Struct(id);
  w->I64(3, s.nullCount);
  if (s.hasMinMax) {
    w->Binary(5, s.max);
    w->Binary(6, s.min);
  }
  w->EndStruct();
}

std::string CutLowerBound(std::string_view v) {
  if (v.size() <= kIndexBoundLength) return std::string(v);
  return std::string(v.substr(0, cutPoint(v)));
}

std::string CutUpperBound(std::string_view v) {
  if (v.size() <= kIndexBoundLength) return std::string(v);
  std::string_view prefix = v.substr(0, cutPoint(v));
  std::vector<std::pair<size_t, uint32_t>> rs;
  if (runes(prefix, &rs)) {
    for (size_t k = rs.size(); k-- > 0;) {
      uint32_t next = rs[k].second + 1;
      if (next == 0xD800) next = 0xE000;  // surrogates are not characters
      if (next > 0x10FFFF) continue;
      if (rs[k].first + runeLength(next) > kIndexBoundLength) continue;
      std::string out(prefix.substr(0, rs[k].first));
      base::AppendRune(&out, next);
      return out;
    }
    return std::string(v);
  }
  std::string out(v.substr(0, kIndexBoundLength));
  while (!out.empty()) {
    auto last = static_cast<uint8_t>(out.back());
    if (last != 0xFF) {
      out.back() = static_cast<char>(last + 1);
      return out;
    }
    out.pop_back();
  }
  return std::string(v);
}

}  // namespace qv::parquet
