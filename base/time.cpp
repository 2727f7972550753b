// Calendar arithmetic in the proleptic Gregorian calendar (days from and to
// civil dates after H. Hinnant's algorithms), computed in 128-bit integers
// and saturated to the 64-bit second range at the end.
#include "base/time.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/format.h"

namespace qv::base {

namespace {

using i128 = __int128;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixToYear1 = 719162LL * kSecondsPerDay;

// C++ division truncates towards zero, so a non-zero remainder with operands of different sign
// takes one more step down. One second before a midnight must land in the previous day:
// floorDiv(-1, 86400) is -1, where plain division gives 0.
i128 floorDiv(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result is in 0..b-1, also for negative a: floorMod(-1, 86400) is 86399.
i128 floorMod(i128 a, i128 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of the first day of month m (1..12) of year y.
i128 daysFromCivil(i128 y, int m) {
  // Years are counted from March here, which puts the leap day last. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  i128 era = floorDiv(y, 400);
  i128 yoe = y - era * 400;
  // Days from 1 March to the first of the month: March gives 2 / 5 = 0, April 155 / 5 = 31,
  // January 1532 / 5 = 306.
  i128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void civilFromDays(i128 z, int64_t* year, int* month, int* day) {
  // The inverse of daysFromCivil: the same shift moves day zero back to 0000-03-01, so both
  // functions must use the same constant.
  z += 719468;
  i128 era = floorDiv(z, 146097);
  i128 doe = z - era * 146097;
  // The divisions take out the leap days passed so far, so that dividing by 365 gives a year of
  // the era in 0..399, even on the era's last day.
  i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i128 y = yoe + era * 400;
  i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0. Day 59 gives 297 / 153 = 1, which is April, and the day is 59 -
  // 31 + 1 = 29.
  i128 mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year for January and February, so it has to follow the month.
  y += *month <= 2;
  *year = y > kMax ? kMax : (y < kMin ? kMin : static_cast<int64_t>(y));
}

int clampOffset(i128 minutes) {
  if (minutes > Time::kMaxOffsetMinutes) return Time::kMaxOffsetMinutes;
  if (minutes < -Time::kMaxOffsetMinutes) return -Time::kMaxOffsetMinutes;
  return static_cast<int>(minutes);
}

// Splits a total of nanoseconds since year 1 into a saturated Time.
Time fromTotal(i128 seconds, i128 nanos, int offset) {
  // The carry must be taken before nanos is reduced. A total of -1 ns borrows one second and
  // leaves 999999999.
  seconds += floorDiv(nanos, kNanosPerSecond);
  nanos = floorMod(nanos, kNanosPerSecond);
  // The upper limit takes the last nanosecond and the lower one the first, so saturated results
  // are the greatest and least times there are.
  if (seconds > kMax) return Time::FromRaw(kMax, kNanosPerSecond - 1, offset);
  if (seconds < kMin) return Time::FromRaw(kMin, 0, offset);
  return Time::FromRaw(static_cast<int64_t>(seconds), static_cast<int32_t>(nanos), offset);
}

Time fromCivil128(i128 year, i128 month, i128 day, i128 hour, i128 minute, i128 second,
                  i128 nanosecond, int offset) {
  // Normalise the month into 1..12, carrying into the year.
  i128 m0 = month - 1;
  // Flooring makes months before January borrow: month 0 has m0 = -1, which gives December of the
  // previous year.
  year += floorDiv(m0, 12);
  int m = static_cast<int>(floorMod(m0, 12)) + 1;
  // Years beyond this bound are far outside the second range anyway.
  constexpr i128 kYearBound = static_cast<i128>(1) << 80;
  // At this bound the seconds come to about 2^105, so the products below fit in 128 bits.
  if (year > kYearBound) year = kYearBound;
  if (year < -kYearBound) year = -kYearBound;
  i128 days = daysFromCivil(year, m) + (day - 1);
  // Seconds since 1970 in the local zone, then to UTC, then since year 1.
  i128 seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second -
                 static_cast<i128>(offset) * 60 + kUnixToYear1;
  return fromTotal(seconds, nanosecond, offset);
}

int64_t saturate(i128 v) { return v > kMax ? kMax : (v < kMin ? kMin : static_cast<int64_t>(v)); }

// The width is a minimum: longer numbers are written in full.
void appendPadded(std::string* out, int64_t v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out->append(buf, n);
}

}  // namespace

Duration AddDurations(Duration a, Duration b) {
  return Duration(saturate(static_cast<i128>(a.count()) + b.count()));
}

std::string FormatDuration(Duration d) {
  // Go's form: hours, minutes and seconds with a fraction; under a second,
  // the largest of ms, µs and ns that keeps a whole part.
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 has no
  // signed form.
  unsigned long long u =
      negative ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  std::string out = negative ? "-" : "";
  // The unit must be a power of ten, because its digit count sets the zero padding. With v = 1050
  // and unit = 1000 the rest 50 is padded to "050", then trimmed, giving "1.05".
  auto fraction = [](unsigned long long v, unsigned long long unit) {
    std::string s = std::to_string(v / unit);
    unsigned long long rest = v % unit;
    if (rest != 0) {
      std::string digits = std::to_string(rest);
      std::string padded(std::to_string(unit).size() - 1 - digits.size(), '0');
      padded += digits;
      while (!padded.empty() && padded.back() == '0') padded.pop_back();
      s += "." + padded;
    }
    return s;
  };
  if (u < 1000ULL) return out + std::to_string(u) + "ns";
  if (u < 1000000ULL) return out + fraction(u, 1000ULL) + "\xC2\xB5s";
  if (u < 1000000000ULL) return out + fraction(u, 1000000ULL) + "ms";
  unsigned long long hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  unsigned long long minutes = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Once hours are written, zero minutes are written too: 3600 seconds come out as "1h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += fraction(u, 1000000000ULL) + "s";
  return out;
}

Time Time::FromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                     int64_t second, int64_t nanosecond, int64_t offsetMinutes) {
  return fromCivil128(year, month, day, hour, minute, second, nanosecond,
                      clampOffset(offsetMinutes));
}

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  // The nanoseconds may be negative or exceed a second, since fromTotal carries them. FromUnixNano
  // relies on this and passes its whole count here.
  return fromTotal(static_cast<i128>(sec) + kUnixToYear1, nsec, 0);
}

Time Time::FromRaw(int64_t secondsSinceYear1, int32_t nanosecond, int32_t offsetMinutes) {
  Time t;
  t.sec_ = secondsSinceYear1;
  // Nanoseconds are clamped, not carried: 1500000000 becomes 999999999 and the second stays as
  // given. This keeps the field's range, which the comparisons depend on.
  t.nsec_ = nanosecond < 0 ? 0 : (nanosecond >= kNanosPerSecond ? kNanosPerSecond - 1 : nanosecond);
  t.offset_ = clampOffset(offsetMinutes);
  return t;
}

Time Time::In(int64_t offsetMinutes) const {
  Time t = *this;
  // The stored seconds are in UTC, so changing the zone touches no other field.
  t.offset_ = clampOffset(offsetMinutes);
  return t;
}

Civil Time::Date() const {
  // Widened first, because near the int64 limits adding the offset could overflow.
  i128 local = static_cast<i128>(sec_) + static_cast<i128>(offset_) * 60 - kUnixToYear1;
  i128 days = floorDiv(local, kSecondsPerDay);
  int64_t secOfDay = static_cast<int64_t>(floorMod(local, kSecondsPerDay));
  Civil c;
  civilFromDays(days, &c.Year, &c.Month, &c.Day);
  c.Hour = static_cast<int>(secOfDay / 3600);
  c.Minute = static_cast<int>(secOfDay / 60 % 60);
  c.Second = static_cast<int>(secOfDay % 60);
  c.Nanosecond = nsec_;
  return c;
}

Time Time::AddDate(int64_t years, int64_t months, int64_t days) const {
  Civil c = Date();
  // All three amounts are added before anything is normalised, and the sums are made in 128 bits.
  // 31 January plus one month is 31 February, which becomes 2 March in a leap year and 3 March
  // otherwise.
  return fromCivil128(static_cast<i128>(c.Year) + years, static_cast<i128>(c.Month) + months,
                      static_cast<i128>(c.Day) + days, c.Hour, c.Minute, c.Second, c.Nanosecond,
                      offset_);
}

Time Time::Add(Duration d) const {
  // The usual case in 64 bits (the same split as fromTotal's): a sum of
  // nanoseconds and a carried second count that both fit.
  int64_t total = 0, sec = 0;
  if (!__builtin_add_overflow(static_cast<int64_t>(nsec_), d.count(), &total)) {
    int64_t carry = total / kNanosPerSecond, nanos = total % kNanosPerSecond;
    // The remainder takes the sign of the total. Adding -600000000 to 500000000 leaves -100000000,
    // which becomes 900000000 with one second borrowed.
    if (nanos < 0) {
      nanos += kNanosPerSecond;
      carry--;
    }
    // If the second count overflows, control falls through to the 128-bit path, which saturates.
    if (!__builtin_add_overflow(sec_, carry, &sec)) {
      return FromRaw(sec, static_cast<int32_t>(nanos), offset_);
    }
  }
  return fromTotal(sec_, static_cast<i128>(nsec_) + d.count(), offset_);
}

int64_t Time::Unix() const { return saturate(static_cast<i128>(sec_) - kUnixToYear1); }

int64_t Time::UnixMilli() const {
  // The nanoseconds count forward from a floored second, so this rounds down before 1970 as well:
  // 1 ns before the epoch is -1000 + 999 = -1 ms.
  return saturate((static_cast<i128>(sec_) - kUnixToYear1) * 1000 + nsec_ / 1000000);
}

int64_t Time::UnixNano() const {
  return saturate((static_cast<i128>(sec_) - kUnixToYear1) * kNanosPerSecond + nsec_);
}

std::string Time::RFC3339() const {
  Civil c = Date();
  // The year is the local one. The zero time at offset -240 falls in year 0 and is still written
  // out, as "0000-12-31T20:00:00-04:00".
  if (c.Year < 0) return "0001-01-01T00:00:00Z";
  if (c.Year > 9999) return "9999-12-31T23:59:59.999999999Z";
  std::string out;
  out.reserve(36);
  appendPadded(&out, c.Year, 4);
  out += '-';
  appendPadded(&out, c.Month, 2);
  out += '-';
  appendPadded(&out, c.Day, 2);
  out += 'T';
  appendPadded(&out, c.Hour, 2);
  out += ':';
  appendPadded(&out, c.Minute, 2);
  out += ':';
  appendPadded(&out, c.Second, 2);
  if (nsec_ != 0) {
    char frac[16];
    // Nine digits keep the leading zeros. The value is not zero, so the trimming loop meets
    // another digit before the string runs out.
    std::snprintf(frac, sizeof frac, "%09d", nsec_);
    std::string digits(frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // The sign is split off first so that both parts are positive: -210 gives 3 and 30, written
    // "-03:30".
    int off = offset_ < 0 ? -offset_ : offset_;
    out += offset_ < 0 ? '-' : '+';
    appendPadded(&out, off / 60, 2);
    out += ':';
    appendPadded(&out, off % 60, 2);
  }
  return out;
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  auto bad = [&] { return Fail(Errorf("parse time %q: not an RFC 3339 time", text)); };
  // Reads exactly n ASCII digits and checks the bounds itself. On failure *v keeps its old value.
  auto digits = [&](size_t pos, size_t n, int64_t* v) {
    if (pos + n > text.size()) return false;
    int64_t r = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      r = r * 10 + (text[i] - '0');
    }
    *v = r;
    return true;
  };
  int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length test must come before the separators are indexed. The shortest accepted form,
  // ending in "Z", has 20 characters.
  if (!digits(0, 4, &y) || text.size() < 20 || text[4] != '-' || !digits(5, 2, &mo) ||
      text[7] != '-' || !digits(8, 2, &d) || (text[10] != 'T' && text[10] != 't') ||
      !digits(11, 2, &h) || text[13] != ':' || !digits(14, 2, &mi) || text[16] != ':' ||
      !digits(17, 2, &s)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return bad();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t n = pos - start;
    // A point needs at least one digit, and at most nine keep the value below a second.
    if (n == 0 || n > 9) return bad();
    int64_t frac = 0;
    digits(start, n, &frac);
    // Scales to nanoseconds: "528" has three digits, so six steps turn 528 into 528000000.
    for (size_t i = n; i < 9; ++i) frac *= 10;
    nanos = frac;
  }
  int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int64_t oh = 0, om = 0;
    if (!digits(pos + 1, 2, &oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(pos + 4, 2, &om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = oh * 60 + om;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  // Text after the zone is refused, as in "Zjunk".
  if (pos != text.size()) return bad();
  // Day-of-month validity: the normalised date must keep the day.
  Time t = FromCivil(y, mo, d, h, mi, s, nanos, offset);
  // 2023-02-29 normalises to 1 March, so its day reads back as 1 and the text is refused.
  if (t.Date().Day != d) return bad();
  return t;
}

Time Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock's tick differs between platforms, hence the explicit conversion to nanoseconds.
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return Time::FromUnixNano(ns);
}

Time NowLocal() {
  Time t = Now();
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm local{};
#ifdef _WIN32
  // No tm_gmtoff on Windows: the local calendar fields read back as UTC
  // are the instant plus the zone's offset.
  localtime_s(&local, &secs);
  return t.In(static_cast<int>((_mkgmtime(&local) - secs) / 60));
#else
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds east of UTC, and the division drops any part of a minute.
  return t.In(local.tm_gmtoff / 60);
#endif
}

}  // namespace qv::base
