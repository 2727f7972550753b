/*
 * Tests calendar conversion, text form, arithmetic and comparison of times. Most cases build a
 * time from calendar or raw fields, apply one operation and compare the written text or the stored
 * fields, so a failure in the text tests may lie in the conversion or in the writer. Raw fields
 * are used near the int64 limits, which the text form cannot show. Several expectations depend on
 * the difference between the same instant and equal fields, since only operator== looks at the
 * zone.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace qv::base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Year(), 1);
  // This compares the offset as well, so the default time must also have offset 0.
  EXPECT_TRUE(Time::FromCivil(1, 1, 1, 0, 0, 0, 0) == zero);
  EXPECT_TRUE(zero.In(-240).IsZero());
}

TEST(TimeTest, RFC3339) {
  struct Row {
    Time t;
    std::string want;
  };
  const Row rows[] = {
      {Time::FromCivil(2024, 7, 28, 14, 36, 49, 528000000, -240), "2024-07-28T14:36:49.528-04:00"},
      {Time::FromCivil(2024, 7, 28, 14, 36, 49, 0, 330), "2024-07-28T14:36:49+05:30"},
      {Time::FromCivil(2024, 7, 28, 14, 36, 49, 1), "2024-07-28T14:36:49.000000001Z"},
      {Time::FromUnix(0), "1970-01-01T00:00:00Z"},
      {Time::FromUnixNano(1'700'000'000'123'456'789), "2023-11-14T22:13:20.123456789Z"},
      // Outside years 0-9999 the nearest writable bound is written.
      {Time::FromCivil(10000, 1, 1, 0, 0, 0, 0), "9999-12-31T23:59:59.999999999Z"},
      {Time::FromCivil(-5, 1, 1, 0, 0, 0, 0), "0001-01-01T00:00:00Z"},
      {Time::FromRaw(kMax, 0, 0), "9999-12-31T23:59:59.999999999Z"},
      {Time::FromRaw(kMin, 0, 0), "0001-01-01T00:00:00Z"},
  };
  // The trace names the expected text, which tells the rows apart when one fails.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(row.t.RFC3339(), row.want);
  }
}

// The good texts are already in the form the writer produces, with no trailing zeros in a
// fraction, so they must come back unchanged. The bad ones include a day missing from its month, a
// missing zone, an empty fraction and an offset without a colon.
TEST(TimeTest, ParseRFC3339RoundTrips) {
  for (const char* text : {"2024-07-28T14:36:49.528-04:00", "0001-01-01T00:00:00Z",
                           "2020-02-29T23:59:59.999999999+05:30", "1999-12-31T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto t = Time::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(t->RFC3339(), text);
  }
  for (const char* bad :
       {"", "2024-07-28", "2024-07-28 14:36:49Z", "2023-02-29T00:00:00Z", "2024-07-28T14:36:49",
        "2024-07-28T14:36:49.Z", "2024-07-28T14:36:49+0400", "2024-07-28T14:36:49Zjunk"}) {
    SCOPED_TRACE(bad);
    auto t = Time::ParseRFC3339(bad);
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().Message().find("not an RFC 3339 time"), std::string::npos);
  }
}

TEST(TimeTest, CalendarCarries) {
  EXPECT_EQ(Time::FromCivil(2023, 1, 32, 0, 0, 0, 0).RFC3339(), "2023-02-01T00:00:00Z");
  EXPECT_EQ(Time::FromCivil(2023, 12, 31, 24, 0, 0, 0).RFC3339(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromCivil(2023, 13, 1, 0, 0, 0, 0).RFC3339(), "2024-01-01T00:00:00Z");
  // Month 0 is December 2023, and day 0 is the day before its first, hence 30 November.
  EXPECT_EQ(Time::FromCivil(2024, 0, 0, 0, 0, 0, 0).RFC3339(), "2023-11-30T00:00:00Z");
  // One second before 1 March also checks the leap day of 2024.
  EXPECT_EQ(Time::FromCivil(2024, 3, 1, 0, 0, -1, 0).RFC3339(), "2024-02-29T23:59:59Z");
  EXPECT_EQ(Time::FromCivil(2023, 10, 31, 0, 0, 0, 0).AddDate(0, 1, 0).RFC3339(),
            "2023-12-01T00:00:00Z");
  Time dec = Time::FromCivil(2023, 12, 30, 23, 0, 0, 0, -240);
  EXPECT_EQ(dec.AddDate(1, 0, 0).RFC3339(), "2024-12-30T23:00:00-04:00");
  // 30 December is day 364 of 2023, and 364 - 180 = 184 is 3 July.
  EXPECT_EQ(dec.AddDate(0, 0, -180).RFC3339(), "2023-07-03T23:00:00-04:00");
  EXPECT_EQ(dec.Year(), 2023);
  EXPECT_EQ(dec.UTC().Year(), 2023);
  // 31 December 23:00 at -04:00 is 03:00 UTC on 1 January, so the year depends on the zone.
  EXPECT_EQ(dec.AddDate(0, 0, 1).UTC().Year(), 2024);
}

TEST(TimeTest, HostileValuesSaturate) {
  const int64_t values[] = {kMax, kMin, kMax / 2, kMin / 3, 0};
  for (int64_t a : values) {
    for (int64_t b : values) {
      // Each pair fills all eight fields with extreme values, including the offset, which has to
      // be clamped.
      Time t = Time::FromCivil(a, b, a, b, a, b, a, b);
      // Any result is writable and comparable; nothing overflows.
      EXPECT_FALSE(t.RFC3339().empty());
      (void)t.AddDate(a, b, a).Sub(Time::FromCivil(b, a, b, 0, 0, 0, 0));
      (void)t.Add(Duration(a)).UnixNano();
    }
  }
  EXPECT_EQ(Time::FromRaw(kMax, 0, 0).Sub(Time::FromRaw(kMin, 0, 0)).count(), kMax);
  EXPECT_EQ(Time::FromRaw(kMin, 0, 0).Sub(Time::FromRaw(kMax, 0, 0)).count(), kMin);
  // The greatest time stays where it is when more is added.
  EXPECT_TRUE(Time::FromRaw(kMax, 999999999, 0).Add(Duration(kMax)) ==
              Time::FromRaw(kMax, 999999999, 0));
  EXPECT_EQ(Time::FromCivil(2024, 1, 1, 0, 0, 0, 0, 99999).OffsetMinutes(),
            Time::kMaxOffsetMinutes);
  EXPECT_EQ(AddDurations(Duration(kMax), Duration(1)).count(), kMax);
}

// The rows cover a carry, borrows, an exact negative number of seconds, the smallest duration and
// both limits. The last row reaches the greatest second by an exact carry, without being clamped.
TEST(TimeTest, AddCarriesAndBorrowsWholeSecondsAndSaturatesAtBothEnds) {
  struct Row {
    int64_t sec;
    int32_t nsec;
    int64_t add;
    int64_t wantSec;
    int32_t wantNsec;
  } rows[] = {
      {10, 500'000'000, 600'000'000, 11, 100'000'000},
      {10, 500'000'000, -600'000'000, 9, 900'000'000},
      {10, 0, -1, 9, 999'999'999},
      {10, 0, -3'000'000'000, 7, 0},
      {0, 0, kMin, kMin / 1'000'000'000 - 1,
       static_cast<int32_t>(kMin % 1'000'000'000 + 1'000'000'000)},
      {kMax, 999'999'999, 1, kMax, 999'999'999},
      {kMin, 0, -1, kMin, 0},
      {kMax - 1, 999'999'999, 1, kMax, 0},
  };
  for (const Row& r : rows) {
    Time t = Time::FromRaw(r.sec, r.nsec, -240).Add(Duration(r.add));
    EXPECT_EQ(t.SecondsSinceYear1(), r.wantSec) << r.sec << " + " << r.add;
    EXPECT_EQ(t.Nanosecond(), r.wantNsec) << r.sec << " + " << r.add;
    EXPECT_EQ(t.OffsetMinutes(), -240);
  }
}

// 8999999999 seconds is the last whole-second difference on the short path and 9000000000 the
// first on the long one. The int64 range ends near 9223372036.85 seconds, so for the two larger
// values the nanoseconds decide whether the result is capped.
TEST(TimeTest, SubIsExactOnBothSidesOfTheShortCut) {
  // Differences of up to about 285 years are taken in 64 bits, longer ones
  // in 128 bits: around that edge both must give the exact difference, and
  // beyond the nanosecond range the limit.
  using i128 = __int128;
  const int64_t base = 700000000000;  // seconds since year 1, far from both limits
  for (int64_t seconds :
       {int64_t{8999999999}, int64_t{9000000000}, int64_t{9223372036}, int64_t{9223372037}}) {
    for (int32_t nsA : {0, 999999999}) {
      for (int32_t nsB : {0, 999999999}) {
        for (int sign : {1, -1}) {
          const Time a = Time::FromRaw(base + sign * seconds, nsA, 0);
          const Time b = Time::FromRaw(base, nsB, 0);
          // The expected value is worked out in 128 bits throughout, independent of which path Sub
          // takes.
          const i128 want = i128{sign * seconds} * 1000000000 + (nsA - nsB);
          const i128 capped = std::clamp<i128>(want, kMin, kMax);
          EXPECT_EQ(a.Sub(b).count(), static_cast<int64_t>(capped))
              << sign * seconds << " s, " << nsA << " - " << nsB << " ns";
        }
      }
    }
  }
}

// 14:00 at -04:00 and 18:00 UTC are one instant, so Equal holds while the field-wise comparison
// fails.
TEST(TimeTest, ComparisonsIgnoreZone) {
  Time a = Time::FromCivil(2024, 7, 28, 14, 0, 0, 0, -240);
  Time b = Time::FromCivil(2024, 7, 28, 18, 0, 0, 0);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.Before(b));
  EXPECT_TRUE(a.Before(b.Add(Duration(1))));
  EXPECT_EQ(b.Add(Duration(1500)).Sub(a).count(), 1500);
  EXPECT_EQ(a.UnixMilli(), b.Unix() * 1000);
}

}  // namespace
}  // namespace qv::base
