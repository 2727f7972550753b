/*
 * Runs ParseStamp on stamps that should parse, stamps that should fail and stamps with extreme
 * numbers. The two retail layouts cover both forms: retail-v16 has neither year nor zone and takes
 * the year from the previous time, while retail-v22 carries both in the stamp. Parsed times are
 * compared as RFC 3339 text together with the rolled flag, and failures by their full message, so
 * rewording an error in the parser means changing it here.
 */
#include <gtest/gtest.h>

#include "logs/engine/layout/layout.h"

namespace qv::layout {
namespace {

using base::Time;

TEST(StampTest, Times) {
  const Time late = Time::FromCivil(2023, 12, 30, 22, 0, 0, 0);
  const Time july = Time::FromCivil(2024, 7, 1, 0, 0, 0, 0);
  struct Row {
    Layout l;
    std::string stamp;
    Time previous;
    std::string want;  // RFC 3339
    bool rolled;
  };
  // The rollover limit is 180 days. From 2023-12-30, 1/2 is first read as 2023-01-02, which lies
  // before 2023-07-03, so a year is added. From 2024-07-01 the limit is 2024-01-03, so 1/5 stays
  // in 2024. In the last row the previous time is still 2024 in UTC; taking that year would reach
  // the same final time by a rollover, so it is the rolled flag that tells the two apart.
  const Row rows[] = {
      // Past New Year without a year in the stamp: the next year.
      {RetailV16(), "1/2 00:00:01.000", late, "2024-01-02T00:00:01Z", true},
      // A few days back is a clock jump, not a rollover.
      {RetailV16(), "12/25 10:00:00.000", late, "2023-12-25T10:00:00Z", false},
      {RetailV16(), "7/28 14:36:49.528", july, "2024-07-28T14:36:49.528Z", false},
      // The year and a zone offset.
      {RetailV22(), "7/28/2024 14:36:49.528-4", Time(), "2024-07-28T14:36:49.528-04:00", false},
      {RetailV22(), "7/28/2024 14:36:49.528+5:30", Time(), "2024-07-28T14:36:49.528+05:30", false},
      {RetailV22(), "7/28/2024 14:36:49.528", Time(), "2024-07-28T14:36:49.528Z", false},
      {RetailV22(), " 7/28/2024 14:36:49 ", Time(), "2024-07-28T14:36:49Z", false},
      // No zone without StampZone: the sign then breaks the clock's second.
      // Fractions: padded to nanoseconds, digits past the ninth ignored.
      {RetailV16(), "1/5 10:00:00.1234567", july, "2024-01-05T10:00:00.1234567Z", false},
      {RetailV16(), "1/5 10:00:00.123456789123", july, "2024-01-05T10:00:00.123456789Z", false},
      // Values out of range carry over by calendar arithmetic.
      {RetailV22(), "2/30/2023 24:00:00", Time(), "2023-03-03T00:00:00Z", false},
      {RetailV22(), "13/1/2023 0:0:0", Time(), "2024-01-01T00:00:00Z", false},
      // The year of the previous time is taken in its own zone.
      {RetailV16(), "1/1 00:00:00", Time::FromCivil(2025, 1, 1, 1, 0, 0, 0, 120),
       "2025-01-01T00:00:00Z", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.l.Name + " " + r.stamp);
    base::Result<Stamp> got = r.l.ParseStamp(r.stamp, r.previous);
    // Stops the whole test at the first stamp that does not parse, since got holds no time to
    // compare.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->time.RFC3339(), r.want);
    EXPECT_EQ(got->rolled, r.rolled);
  }
  base::Result<Stamp> zoned = RetailV22().ParseStamp("7/28/2024 14:36:49.528-4", Time());
  ASSERT_TRUE(zoned);
  // The offset is in minutes, and the sign applies to hours and minutes together: -(4 * 60 + 0) =
  // -240.
  EXPECT_EQ(zoned->time.OffsetMinutes(), -240);
}

TEST(StampTest, Errors) {
  const Time prev = Time::FromCivil(2024, 3, 1, 0, 0, 0, 0);
  struct Row {
    Layout l;
    std::string stamp;
    Time previous;
    std::string want;
  };
  // Each message quotes the piece that failed, not the whole stamp. A default Time has year 1,
  // which the parser takes as no previous line. The fraction is padded to nine digits before it is
  // parsed, so "x" is reported as "x00000000". In 1:2:3:4 the pieces are counted past the third,
  // so the extra one is an error and is not dropped.
  const Row rows[] = {
      {RetailV16(), "  ", prev, "layout: empty timestamp"},
      {RetailV16(), "7/28", prev, "layout: timestamp \"7/28\" has no date and time"},
      {RetailV16(), "7/28 1:2:3", Time(),
       "layout: timestamp \"7/28 1:2:3\" has no year and no previous line to "
       "take one from"},
      {RetailV22(), "7/28 1:2:3", prev, "layout: timestamp date \"7/28\" does not match the row"},
      {RetailV16(), "7/28/2024 1:2:3", prev,
       "layout: timestamp date \"7/28/2024\" does not match the row"},
      {RetailV16(), "x/28 1:2:3", prev, "layout: month in \"x/28\": parse \"x\": invalid syntax"},
      {RetailV16(), "7/ 1:2:3", prev, "layout: day in \"7/\": parse \"\": invalid syntax"},
      {RetailV22(), "7/28/y 1:2:3", prev,
       "layout: year in \"7/28/y\": parse \"y\": invalid syntax"},
      {RetailV16(), "7/28 1:2", prev, "layout: timestamp clock \"1:2\" is not h:m:s"},
      {RetailV16(), "7/28 1:2:3:4", prev, "layout: timestamp clock \"1:2:3:4\" is not h:m:s"},
      {RetailV16(), "7/28 h:2:3", prev, "layout: hour in \"h:2:3\": parse \"h\": invalid syntax"},
      {RetailV16(), "7/28 1:m:3", prev, "layout: minute in \"1:m:3\": parse \"m\": invalid syntax"},
      {RetailV16(), "7/28 1:2:s.5", prev,
       "layout: second in \"1:2:s.5\": parse \"s\": invalid syntax"},
      {RetailV16(), "7/28 1:2:3.x", prev,
       "layout: fraction in \"1:2:3.x\": parse \"x00000000\": invalid syntax"},
      // Without StampZone an offset stays part of the second.
      {RetailV16(), "7/28 1:2:3-4", prev,
       "layout: second in \"1:2:3-4\": parse \"3-4\": invalid syntax"},
      {RetailV22(), "7/28/2024 1:2:3+x", prev,
       "layout: zone hours in \"+x\": parse \"x\": invalid syntax"},
      {RetailV22(), "7/28/2024 1:2:3-4:", prev,
       "layout: zone minutes in \"-4:\": parse \"\": invalid syntax"},
      {RetailV22(), "7/28/99999999999999999999 1:2:3", prev,
       "layout: year in \"7/28/99999999999999999999\": parse "
       "\"99999999999999999999\": value out of range"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stamp);
    base::Result<Stamp> got = r.l.ParseStamp(r.stamp, r.previous);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), r.want);
  }
}

// Hostile numbers saturate instead of overflowing.
TEST(StampTest, HugeValuesSaturate) {
  const Time prev = Time::FromCivil(2024, 3, 1, 0, 0, 0, 0);
  // The clock of the second stamp opens with a minus, and a sign in first place belongs to the
  // hour, so no zone is read there. In the last stamp the minus and eight digits fill the nine
  // places of the fraction and parse as a negative number of nanoseconds.
  const std::string stamps[] = {
      "9223372036854775807/9223372036854775807/9223372036854775807 "
      "9223372036854775807:9223372036854775807:9223372036854775807.999999999"
      "+9223372036854775807:9223372036854775807",
      "-9223372036854775808/-9223372036854775808/-9223372036854775808 "
      "-9223372036854775808:-9223372036854775808:-9223372036854775808",
      "1/1/2024 0:0:0-9223372036854775807:-9223372036854775807",
      "1/1/1 0:0:0.-99999999",
  };
  for (const std::string& s : stamps) {
    SCOPED_TRACE(s);
    base::Result<Stamp> got = RetailV22().ParseStamp(s, prev);
    // Success is all that is required, as no exact time is expected. Formatting the result below
    // also runs RFC3339 on these extreme times.
    ASSERT_TRUE(got) << got.error().Message();
    (void)got->time.RFC3339();
  }
  // With the year taken from 9999, a month of 99999999 carries more than eight million years
  // further, well past four-digit years.
  base::Result<Stamp> far = RetailV16().ParseStamp("99999999/99999999 99999999:0:0",
                                                   Time::FromCivil(9999, 12, 31, 0, 0, 0, 0));
  ASSERT_TRUE(far);
}

}  // namespace
}  // namespace qv::layout
