// Strict parsing: from_chars does the digits; the sign rules and the
// saturation are handled here, since from_chars rejects a leading '+' and
// gives no value on overflow.
#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace qv::base {

namespace {

// Refusing the empty text makes "" and a lone sign syntax errors. Once this has passed, from_chars
// can consume the whole text, so callers need only check for overflow.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Call this only for a failure: any status but kRange is worded as invalid syntax.
Error numberError(std::string_view text, NumberStatus status) {
  return Errorf(
      status == NumberStatus::kRange ? "parse %q: value out of range" : "parse %q: invalid syntax",
      text);
}

}  // namespace

// Strips one sign, reads the digits as an unsigned magnitude and then puts the sign back. A second
// sign, as in "+-1", stays in the digits and is refused.
NumberStatus TryParseInt(std::string_view text, int64_t* out) {
  *out = 0;
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!allDigits(digits)) return NumberStatus::kSyntax;
  // Unsigned, because the magnitude of the lowest int64_t, 2^63, does not fit the signed type;
  // negating it as 0 - magnitude also wraps without undefined behaviour.
  uint64_t magnitude = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 passes with a minus and is out of
  // range without one. The error code matters too, since from_chars leaves magnitude at 0 when
  // even 64 unsigned bits overflow.
  if (res.ec == std::errc::result_out_of_range || magnitude > kMaxPos + (negative ? 1 : 0)) {
    *out = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return NumberStatus::kRange;
  }
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return NumberStatus::kOk;
}

// A minus is not stripped, so "-1" and even "-0" are syntax errors and not range errors.
NumberStatus TryParseUint(std::string_view text, uint64_t* out) {
  *out = 0;
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!allDigits(digits)) return NumberStatus::kSyntax;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  if (res.ec == std::errc::result_out_of_range) {
    *out = std::numeric_limits<uint64_t>::max();
    return NumberStatus::kRange;
  }
  return NumberStatus::kOk;
}

NumberStatus TryParseFloat(std::string_view text, double* out) {
  *out = 0;
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Only digits, one point, and an exponent: this refuses "inf", "nan",
  // hex floats and a second sign.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
    return NumberStatus::kSyntax;
  }
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Tested before the range, so trailing text makes a syntax error even after a huge number. For
  // "1e" the parse stops before the e, and for "0x1p3" before the x.
  if (res.ptr != body.data() + body.size()) return NumberStatus::kSyntax;
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the exponent's sign.
    size_t e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    double mag = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    *out = negative ? -mag : mag;
    return NumberStatus::kRange;
  }
  if (res.ec != std::errc()) return NumberStatus::kSyntax;
  *out = negative ? -v : v;
  return NumberStatus::kOk;
}

// v needs no initial value, as TryParseInt sets its output to 0 before anything else.
Result<int64_t> ParseInt(std::string_view text) {
  int64_t v;
  NumberStatus s = TryParseInt(text, &v);
  if (s != NumberStatus::kOk) return Fail(numberError(text, s));
  return v;
}

Result<uint64_t> ParseUint(std::string_view text) {
  uint64_t v;
  NumberStatus s = TryParseUint(text, &v);
  if (s != NumberStatus::kOk) return Fail(numberError(text, s));
  return v;
}

// Any kRange is an error here, so "1e-400" fails although TryParseFloat writes a zero for it.
Result<double> ParseFloat(std::string_view text) {
  double v;
  NumberStatus s = TryParseFloat(text, &v);
  if (s != NumberStatus::kOk) return Fail(numberError(text, s));
  return v;
}

bool DoubleToInt(double v, int64_t* out) {
  // Comparisons with NaN are false, so without this test it would reach the cast below, which is
  // undefined for it.
  if (std::isnan(v)) {
    *out = 0;
    return false;
  }
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) {
    *out = std::numeric_limits<int64_t>::max();
  } else if (v < -kTwo63) {
    *out = std::numeric_limits<int64_t>::min();
  } else {
    *out = static_cast<int64_t>(v);
  }
  // True also for a saturated value, so the caller cannot tell a clamped result from an exact one.
  return true;
}

int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    // An overflowing product has no zero factor, so the signs alone decide the limit: differing
    // signs give the minimum, equal signs the maximum.
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
  }
  return r;
}

}  // namespace qv::base
