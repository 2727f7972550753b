// Instants with the zone offset they were written with.
//
//   base::Time t = base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 528000000, -240);
//   t.RFC3339()                  // "2024-07-28T14:36:49.528-04:00"
//   t.AddDate(0, 0, -180).Before(t)
//
// A `Time` holds seconds since 0001-01-01T00:00:00Z (int64, so any time a
// calendar computation on 64-bit fields can produce is representable once
// saturated), nanoseconds within the second and a fixed zone offset. The
// default value is the zero time, midnight UTC of 1 January of year 1.
// Arithmetic saturates at the representable limits instead of overflowing;
// comparisons look at the instant only, never the zone.
//
// May use: no other component.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::base {

using Duration = std::chrono::nanoseconds;

// Saturating arithmetic on durations.
Duration AddDurations(Duration a, Duration b);

// A duration as text: "1h2m3.5s", "150ms", "0s".
std::string FormatDuration(Duration d);

// Calendar fields of a time in its own zone.
struct Civil {
  int64_t Year = 1;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Nanosecond = 0;
};

class Time {
 public:
  // Offsets are kept within what RFC 3339 can write, ±23:59.
  static constexpr int kMaxOffsetMinutes = 23 * 60 + 59;

  constexpr Time() = default;

  // The time of the given calendar fields in a zone `offsetMinutes` east of
  // UTC. Out-of-range fields carry over as calendar arithmetic does (day 32
  // is a day of the next month, hour 24 the next day, month 13 January of
  // the next year, negative values borrow); the result saturates at the
  // representable limits. The offset is clamped to ±kMaxOffsetMinutes.
  static Time FromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                        int64_t second, int64_t nanosecond, int64_t offsetMinutes = 0);

  // The time `sec` seconds and `nsec` nanoseconds after 1970-01-01 UTC.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixNano(int64_t nsec) { return FromUnix(0, nsec); }

  // The raw fields, for saved forms and tests.
  static Time FromRaw(int64_t secondsSinceYear1, int32_t nanosecond, int32_t offsetMinutes);
  int64_t SecondsSinceYear1() const { return sec_; }

  // Whether the instant is midnight UTC of 1 January of year 1 (in any zone).
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  int OffsetMinutes() const { return offset_; }
  int Nanosecond() const { return nsec_; }

  // The same instant in another zone.
  Time In(int64_t offsetMinutes) const;
  Time UTC() const { return In(0); }

  // Calendar fields in the time's own zone.
  Civil Date() const;
  int64_t Year() const { return Date().Year; }

  // Adds years, months and days to the calendar date in the time's own
  // zone, keeping the clock, and normalises (31 October plus one month is
  // 1 December). Saturates.
  Time AddDate(int64_t years, int64_t months, int64_t days) const;
  Time Add(Duration d) const;
  // this − other, saturated to the int64 nanosecond range. Inline: the
  // engine takes a difference of times several times an event.
  Duration Sub(const Time& other) const {
    // Within ±285 years the difference fits in 64 bits as it is.
    constexpr int64_t kFits = 9'000'000'000;  // seconds
    int64_t seconds = 0;
    if (!__builtin_sub_overflow(sec_, other.sec_, &seconds) && seconds > -kFits &&
        seconds < kFits) {
      return Duration(seconds * 1'000'000'000 + (nsec_ - other.nsec_));
    }
    const __int128 diff =
        (static_cast<__int128>(sec_) - other.sec_) * 1000000000 + (nsec_ - other.nsec_);
    constexpr int64_t kHi = std::numeric_limits<int64_t>::max();
    constexpr int64_t kLo = std::numeric_limits<int64_t>::min();
    return Duration(diff > kHi ? kHi : (diff < kLo ? kLo : static_cast<int64_t>(diff)));
  }

  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  // Same instant (zones may differ).
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }

  // Since 1970-01-01 UTC, saturated to int64.
  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixNano() const;

  // RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, "Z"
  // for a zero offset: "2024-07-28T14:36:49.528-04:00". A time whose year in
  // its zone lies outside 0–9999 cannot be written in that form: it is
  // written as the nearest of "0001-01-01T00:00:00Z" and
  // "9999-12-31T23:59:59.999999999Z".
  std::string RFC3339() const;

  // Reads the RFC 3339 form above (a fraction of any length up to nine
  // digits, "Z" or ±hh:mm). Fails with a message quoting the text.
  static Result<Time> ParseRFC3339(std::string_view text);

  // Field-wise equality (instant and zone), for tests and saved forms.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  int64_t sec_ = 0;     // since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;    // 0..999999999
  int32_t offset_ = 0;  // minutes east of UTC
};

// The current time, in UTC and in the machine's local zone.
Time Now();
Time NowLocal();

}  // namespace qv::base
