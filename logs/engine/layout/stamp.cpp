// Line timestamps.
//
//   stamp = month "/" day [ "/" year ] SP hour ":" minute ":" second
//           [ "." fraction ] [ zone ]
//   zone  = ( "+" / "-" ) hours [ ":" minutes ]   ; only with StampZone
//
// Without a year the previous line's year is taken (in the previous time's
// own zone), and one year is added when the time would otherwise fall more
// than 180 days before the previous time (the log passed New Year). Fields
// out of their usual ranges carry over by calendar arithmetic; huge values
// saturate.
#include "base/ascii.h"
#include "base/format.h"
#include "base/numbers.h"
#include "logs/engine/layout/internal.h"

namespace qv::layout {
namespace {

// Splits at every `sep` into at most `max` pieces; returns the count seen
// (which may exceed `max`, then the pieces are not all stored).
size_t splitAt(std::string_view s, char sep, std::string_view* pieces, size_t max) {
  size_t n = 0;
  while (true) {
    const size_t p = s.find(sep);
    if (n < max) pieces[n] = s.substr(0, p);
    ++n;
    if (p == std::string_view::npos) return n;
    s.remove_prefix(p + 1);
  }
}

struct Clock {
  int64_t hour = 0, minute = 0, second = 0, nanosecond = 0;
};

base::Result<Clock> parseClock(std::string_view text) {
  std::string_view pieces[3];
  if (splitAt(text, ':', pieces, 3) != 3) {
    return base::Fail(base::Errorf("layout: timestamp clock %q is not h:m:s", text));
  }
  Clock c;
  auto hour = base::ParseInt(pieces[0]);
  if (!hour) return base::Fail(base::Errorf("layout: hour in %q: %w", text, hour.error()));
  auto minute = base::ParseInt(pieces[1]);
  if (!minute) {
    return base::Fail(base::Errorf("layout: minute in %q: %w", text, minute.error()));
  }
  std::string_view sec = pieces[2], frac;
  if (const size_t dot = sec.find('.'); dot != std::string_view::npos) {
    frac = sec.substr(dot + 1);
    sec = sec.substr(0, dot);
  }
  auto second = base::ParseInt(sec);
  if (!second) {
    return base::Fail(base::Errorf("layout: second in %q: %w", text, second.error()));
  }
  c.hour = *hour;
  c.minute = *minute;
  c.second = *second;
  if (!frac.empty()) {
    std::string nine(frac.substr(0, 9));
    nine.resize(9, '0');
    auto ns = base::ParseInt(nine);
    if (!ns) return base::Fail(base::Errorf("layout: fraction in %q: %w", text, ns.error()));
    c.nanosecond = *ns;
  }
  return c;
}

base::Result<int64_t> parseZone(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string_view rest = text.empty() ? text : text.substr(1);
  std::string_view hoursText = rest, minutesText;
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    hoursText = rest.substr(0, colon);
    minutesText = rest.substr(colon + 1);
  }
  auto hours = base::ParseInt(hoursText);
  if (!hours) {
    return base::Fail(base::Errorf("layout: zone hours in %q: %w", text, hours.error()));
  }
  int64_t minutes = 0;
  if (colon != std::string_view::npos) {
    auto m = base::ParseInt(minutesText);
    if (!m) {
      return base::Fail(base::Errorf("layout: zone minutes in %q: %w", text, m.error()));
    }
    minutes = *m;
  }
  const int64_t total = base::SatAdd(base::SatMul(*hours, 60), minutes);
  return negative ? base::SatSub(0, total) : total;
}

}  // namespace

base::Result<Stamp> Layout::ParseStamp(std::string_view raw, const base::Time& previous) const {
  const std::string_view text = base::TrimASCII(raw);
  if (text.empty()) return base::Fail(base::Errorf("layout: empty timestamp"));
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    return base::Fail(base::Errorf("layout: timestamp %q has no date and time", text));
  }
  const std::string_view date = text.substr(0, space);
  std::string_view clock = text.substr(space + 1);

  int64_t zone = 0;
  if (StampZone) {
    const size_t sign = clock.find_first_of("+-");
    if (sign != std::string_view::npos && sign > 0) {
      auto z = parseZone(clock.substr(sign));
      if (!z) return base::Fail(z.error());
      zone = *z;
      clock = clock.substr(0, sign);
    }
  }

  std::string_view pieces[3];
  const size_t want = StampYear ? 3 : 2;
  if (splitAt(date, '/', pieces, 3) != want) {
    return base::Fail(base::Errorf("layout: timestamp date %q does not match the row", date));
  }
  auto month = base::ParseInt(pieces[0]);
  if (!month) return base::Fail(base::Errorf("layout: month in %q: %w", date, month.error()));
  auto day = base::ParseInt(pieces[1]);
  if (!day) return base::Fail(base::Errorf("layout: day in %q: %w", date, day.error()));
  int64_t year = 0;
  if (StampYear) {
    auto y = base::ParseInt(pieces[2]);
    if (!y) return base::Fail(base::Errorf("layout: year in %q: %w", date, y.error()));
    year = *y;
  } else {
    year = previous.Year();
    if (year == 1) {
      return base::Fail(
          base::Errorf("layout: timestamp %q has no year and no previous line "
                       "to take one from",
                       text));
    }
  }
  auto c = parseClock(clock);
  if (!c) return base::Fail(c.error());

  Stamp out;
  out.time =
      base::Time::FromCivil(year, *month, *day, c->hour, c->minute, c->second, c->nanosecond, zone);
  if (!StampYear && !previous.IsZero() && out.time.Before(previous.AddDate(0, 0, -180))) {
    out.time = out.time.AddDate(1, 0, 0);
    out.rolled = true;
  }
  return out;
}

}  // namespace qv::layout
