// Strict number parsing on std::from_chars.
//
// The whole text must be the number: no white space, no "0x", no "inf" or
// "nan". Integers take an optional sign ("+5", "-5"). Where a caller wants
// the nearest 64-bit limit for an out-of-range integer, `TryParseInt`
// writes it and says kRange.
//
//   int64_t v;
//   if (base::TryParseInt("123", &v) == base::NumberStatus::kOk) ...
//   base::Result<double> f = base::ParseFloat("1.5e3");
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/error.h"

namespace qv::base {

enum class NumberStatus {
  kOk,
  kSyntax,  // not a number; *out is left at 0
  kRange,   // a number outside the type's range; *out holds the nearest limit
};

NumberStatus TryParseInt(std::string_view text, int64_t* out);
NumberStatus TryParseUint(std::string_view text, uint64_t* out);
// Decimal or exponent notation with an optional sign. Out of range: *out
// holds ±infinity for overflow, or 0 for underflow, with kRange.
NumberStatus TryParseFloat(std::string_view text, double* out);

// The same as values; errors read `parse "x": invalid syntax` or
// `parse "x": value out of range`.
Result<int64_t> ParseInt(std::string_view text);
Result<uint64_t> ParseUint(std::string_view text);
Result<double> ParseFloat(std::string_view text);

// A double converted to int64 without undefined behaviour: truncated toward
// zero, saturated at the limits; NaN gives 0 and false.
bool DoubleToInt(double v, int64_t* out);

// Saturating 64-bit arithmetic. The sum and the difference are inline: the
// engine's tallies take them several times an event.
inline int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}
inline int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}
int64_t SatMul(int64_t a, int64_t b);

}  // namespace qv::base
