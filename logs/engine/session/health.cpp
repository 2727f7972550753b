// JSON of the health record, keys in this order, all always written:
//
//   {"engine_version":"0.6.5","layout":"retail-v22","layout_verified":true,
//    "layout_inferred":false,"advanced_logging":true,"missing_header":false,
//    "lines":120345,"parse_errors":0,"unknown_events":{"SPELL_NEW":2},
//    "dropped_lines":0,"clock_jumps":0,"year_rollovers":0,
//    "header_restarts":0}
#include "logs/engine/session/internal/health.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "logs/engine/session/json_read.h"
#include "logs/engine/session/session.h"

namespace qv::session {

// Turns the health record into JSON and back. Writing goes into a writer the caller owns, so the
// object can stand alone, as in `ToJSON`, or inside a larger document. Reading looks the same keys
// up by name, so a key renamed on one side only would silently read back as its default.
void WriteJSON(base::JsonWriter& w, const Health& h) {
  w.BeginObject();
  w.Key("engine_version").String(h.EngineVersion);
  w.Key("layout").String(h.Layout);
  w.Key("layout_verified").Bool(h.LayoutVerified);
  w.Key("layout_inferred").Bool(h.LayoutInferred);
  w.Key("advanced_logging").Bool(h.AdvancedLogging);
  w.Key("missing_header").Bool(h.MissingHeader);
  w.Key("lines").Int(h.Lines);
  w.Key("parse_errors").Int(h.ParseErrors);
  w.Key("unknown_events").BeginObject();
  // The map is ordered by name, so equal records give equal text; an empty one gives {}.
  for (const auto& [name, count] : h.UnknownEvents) w.Key(name).Int(count);
  w.EndObject();
  w.Key("dropped_lines").Int(h.DroppedLines);
  w.Key("clock_jumps").Int(h.ClockJumps);
  w.Key("year_rollovers").Int(h.YearRollovers);
  w.Key("header_restarts").Int(h.HeaderRestarts);
  w.EndObject();
}

std::string ToJSON(const Health& h) {
  base::JsonWriter w;
  WriteJSON(w, h);
  return w.Take();
}

base::Result<Health> ReadHealth(const nlohmann::json& j) {
  internal::Reader r("health", j);
  Health h;
  // Absent or null keys keep the defaults of `h`. After a first mismatch the remaining reads do
  // nothing.
  r.String("engine_version", &h.EngineVersion);
  r.String("layout", &h.Layout);
  r.Bool("layout_verified", &h.LayoutVerified);
  r.Bool("layout_inferred", &h.LayoutInferred);
  r.Bool("advanced_logging", &h.AdvancedLogging);
  r.Bool("missing_header", &h.MissingHeader);
  r.Int("lines", &h.Lines);
  r.Int("parse_errors", &h.ParseErrors);
  r.IntMap("unknown_events", &h.UnknownEvents);
  r.Int("dropped_lines", &h.DroppedLines);
  r.Int("clock_jumps", &h.ClockJumps);
  r.Int("year_rollovers", &h.YearRollovers);
  r.Int("header_restarts", &h.HeaderRestarts);
  // One check covers every read above: a text under "lines" gives "health: lines is not a 64-bit
  // integer", and the partly filled record is dropped.
  if (base::Error err = r.Err()) return base::Fail(std::move(err));
  return h;
}

}  // namespace qv::session
