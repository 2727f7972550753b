// Page and column-chunk statistics in the form the file stores them, and
// the cutting of text bounds for the column index.
//
//   Stats s;                          // of an int64 page
//   s.hasMinMax = true;
//   s.min = StatBytes(int64_t{-3});   // 8 little-endian bytes
//   std::string lo = CutLowerBound(longName);   // at most 16 bytes, <= name
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "logs/engine/parquet/column.h"

namespace qv::parquet {

class ThriftWriter;

// The statistics of a page or of a column chunk. Without any non-null
// value there is no minimum or maximum (`hasMinMax` false).
struct Stats {
  int64_t nullCount = 0;
  bool hasMinMax = false;
  std::string min;  // the PLAIN bytes of the value (a text's bytes as is)
  std::string max;
};

template <class T>
std::string StatBytes(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

// Compares two statistics values of a column of `type`: below 0, 0 or above
// 0 as `a` sorts before, with or after `b`.
int CompareStat(PhysicalType type, std::string_view a, std::string_view b);

// Widens `into` to cover `s` (minimum, maximum and null count).
void MergeStats(PhysicalType type, const Stats& s, Stats* into);

// Writes `s` as the Statistics struct in field `id`: null_count, and
// max_value and min_value when there is a value.
void WriteStats(ThriftWriter* w, int16_t id, const Stats& s);

// The length that the column index cuts text bounds to.
constexpr size_t kIndexBoundLength = 16;

// A lower bound of `v` of at most 16 bytes: `v` itself when short enough,
// else its longest prefix that ends on a UTF-8 character boundary.
std::string CutLowerBound(std::string_view v);

// An upper bound of `v` of at most 16 bytes: `v` itself when short enough,
// else a prefix whose last character is raised by one code point (the last
// byte by one when `v` is not UTF-8), so it sorts after every text that
// begins with that prefix. When no such bound exists (a prefix of only
// U+10FFFF or 0xFF bytes), `v` is returned whole.
std::string CutUpperBound(std::string_view v);

}  // namespace qv::parquet
