/*
 * Checks the formatter through tables of calls and the text each must give, for the verbs, for
 * quoting and for durations. Each row is traced by its expected text, so a failure names the row
 * that broke.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::base {
namespace {

TEST(FormatTest, Verbs) {
  struct Row {
    std::string got, want;
  };
  std::vector<int64_t> widths = {10, 12};
  std::vector<std::string> names = {"a", "b c"};
  // The rows with 7 and -7 pin down padding: zeros, spaces on the left, spaces on the right, and
  // zeros after a sign. The largest uint64_t shows that unsigned values do not pass through
  // int64_t, and 1e21 and 1.5e-7 cover both exponent signs.
  const Row rows[] = {
      {Sprintf("chunk at %d, stream ends at %d", 10, int64_t{4}), "chunk at 10, stream ends at 4"},
      {Sprintf("%s=%t", "on", true), "on=true"},
      {Sprintf("%020d", int64_t{42}), "00000000000000000042"},
      {Sprintf("%03d|%3d|%-3d|", 7, 7, 7), "007|  7|7  |"},
      {Sprintf("%03d", -7), "-07"},
      {Sprintf("%x %X %02X %08X", 255, 255, 10u, 0xBEEFu), "ff FF 0A 0000BEEF"},
      {Sprintf("%x", std::string("\x01\xff")), "01ff"},
      {Sprintf("%v %v", widths, names), "[10 12] [a b c]"},
      {Sprintf("%v", std::vector<int64_t>{}), "[]"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%v", Duration(90'000'000'000)), "1m30s"},
      {Sprintf("%v %v %v", 0.5, 1e21, 1.5e-7), "0.5 1e+21 1.5e-07"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(FormatTest, Quote) {
  struct Row {
    std::string in, want;
  };
  // The row with a zero byte gives its length, since a plain literal would end at that byte.
  const Row rows[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\nc\r", "\"a\\tb\\nc\\r\""},
      {std::string("\x00\x7f", 2), "\"\\x00\\x7f\""},
      {"Tëst ☃", "\"Tëst ☃\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(Quote(row.in), row.want);
    // The %q verb must agree with a direct call.
    EXPECT_EQ(Sprintf("%q", row.in), row.want);
  }
}

TEST(FormatTest, Durations) {
  EXPECT_EQ(FormatDuration(Duration(0)), "0s");
  EXPECT_EQ(FormatDuration(Duration(1500)), "1.5µs");
  EXPECT_EQ(FormatDuration(Duration(150'000'000)), "150ms");
  EXPECT_EQ(FormatDuration(Duration(3'723'500'000'000)), "1h2m3.5s");
  EXPECT_EQ(FormatDuration(Duration(-2'000'000'000)), "-2s");
  // The lowest count cannot be negated within int64_t, so this covers the edge of formatting a
  // negative duration.
  EXPECT_EQ(FormatDuration(Duration(std::numeric_limits<int64_t>::min())),
            "-2562047h47m16.854775808s");
}

}  // namespace
}  // namespace qv::base
