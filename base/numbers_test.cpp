/*
 * Checks number parsing and saturating arithmetic at and just past the limits of their types. The
 * two tables run the TryParse functions and compare both the status and the value left in the
 * output, since callers may use that value after a range error. The ParseInt and ParseUint checks
 * then cover the error wording and the unsigned limits.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(NumbersTest, Int) {
  struct Row {
    std::string_view in;
    NumberStatus status;
    int64_t value;
  };
  // Each limit appears with its neighbour one step outside: the limit itself is kOk, the neighbour
  // is kRange with the limit as its value.
  const Row rows[] = {
      {"0", NumberStatus::kOk, 0},
      {"+17", NumberStatus::kOk, 17},
      {"-17", NumberStatus::kOk, -17},
      {"9223372036854775807", NumberStatus::kOk, kMax},
      {"-9223372036854775808", NumberStatus::kOk, kMin},
      {"9223372036854775808", NumberStatus::kRange, kMax},
      {"-9223372036854775809", NumberStatus::kRange, kMin},
      {"99999999999999999999999", NumberStatus::kRange, kMax},
      {"", NumberStatus::kSyntax, 0},
      {"-", NumberStatus::kSyntax, 0},
      {" 1", NumberStatus::kSyntax, 0},
      {"1 ", NumberStatus::kSyntax, 0},
      {"0x10", NumberStatus::kSyntax, 0},
      {"+-1", NumberStatus::kSyntax, 0},
      {"1.0", NumberStatus::kSyntax, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // A value no row expects, so a syntax error must be seen to write 0 and not just leave the
    // output alone.
    int64_t v = 99;
    EXPECT_EQ(TryParseInt(row.in, &v), row.status);
    EXPECT_EQ(v, row.value);
  }
  EXPECT_EQ(ParseInt("x1").error().Message(), "parse \"x1\": invalid syntax");
  EXPECT_EQ(ParseInt("9223372036854775808").error().Message(),
            "parse \"9223372036854775808\": value out of range");
  // 2^64 - 1 is the largest value and must not be mistaken for saturation.
  EXPECT_EQ(ParseUint("18446744073709551615").value(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(ParseUint("-1").has_value());
}

TEST(NumbersTest, Float) {
  struct Row {
    std::string_view in;
    NumberStatus status;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The finite values are exact in binary, so comparing them for equality is sound. "0x1p3" would
  // be 8 as a hex float and must be refused.
  const Row rows[] = {
      {"1.5", NumberStatus::kOk, 1.5},        {"-0.25", NumberStatus::kOk, -0.25},
      {"+2", NumberStatus::kOk, 2},           {"1e3", NumberStatus::kOk, 1000},
      {".5", NumberStatus::kOk, 0.5},         {"1e400", NumberStatus::kRange, inf},
      {"-1e400", NumberStatus::kRange, -inf}, {"1e-400", NumberStatus::kRange, 0},
      {"inf", NumberStatus::kSyntax, 0},      {"nan", NumberStatus::kSyntax, 0},
      {"0x1p3", NumberStatus::kSyntax, 0},    {"1e", NumberStatus::kSyntax, 0},
      {" 1", NumberStatus::kSyntax, 0},       {"", NumberStatus::kSyntax, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    double v = 99;
    EXPECT_EQ(TryParseFloat(row.in, &v), row.status);
    EXPECT_EQ(v, row.value);
  }
}

TEST(NumbersTest, SaturatingConversions) {
  int64_t v;
  EXPECT_TRUE(DoubleToInt(1e300, &v));
  EXPECT_EQ(v, kMax);
  EXPECT_TRUE(DoubleToInt(-1e300, &v));
  EXPECT_EQ(v, kMin);
  EXPECT_TRUE(DoubleToInt(std::numeric_limits<double>::infinity(), &v));
  EXPECT_EQ(v, kMax);
  // 2^63 is one more than kMax and saturates, while -2^63 below is kMin itself and converts
  // exactly.
  EXPECT_TRUE(DoubleToInt(9223372036854775808.0, &v));
  EXPECT_EQ(v, kMax);
  EXPECT_TRUE(DoubleToInt(-9223372036854775808.0, &v));
  EXPECT_EQ(v, kMin);
  // Truncation goes toward zero; rounding down would give -3.
  EXPECT_TRUE(DoubleToInt(-2.9, &v));
  EXPECT_EQ(v, -2);
  EXPECT_FALSE(DoubleToInt(std::nan(""), &v));
  EXPECT_EQ(SatAdd(kMax, 1), kMax);
  EXPECT_EQ(SatAdd(kMin, -1), kMin);
  EXPECT_EQ(SatSub(kMin, 1), kMin);
  // The exact difference is 2^63, one more than kMax, so even subtracting from zero can saturate.
  EXPECT_EQ(SatSub(0, kMin), kMax);
  EXPECT_EQ(SatMul(kMax, 2), kMax);
  EXPECT_EQ(SatMul(kMax, -2), kMin);
  // A product that fits comes back unchanged.
  EXPECT_EQ(SatMul(-3, 4), -12);
}

}  // namespace
}  // namespace qv::base
