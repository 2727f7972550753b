// The metrics rows of a fight bundle, read off the fight summary's roster:
//
//   roster row  guid, name, class, spec, role, item_level, dps, hps,
//               damage_taken, active_ms, deaths
//   fight       encounter_id, difficulty, size, kill
//   summary     duration_ms
#include "companion/internal/client/records.h"

namespace qv::client {

std::vector<MetricsRow> MetricsRowsOf(const fight::Fight& f, const summary::Summary& s) {
  std::vector<MetricsRow> rows;
  rows.reserve(s.Roster.size());
  for (const summary::RosterRow& r : s.Roster) {
    MetricsRow m;
    m.PlayerGUID = r.GUID;
    m.Name = r.Name;
    m.Class = r.Class;
    m.Spec = r.Spec;
    m.Role = r.Role;
    m.ItemLevel = r.ItemLevel;
    m.MetricDPS = r.DPS;
    m.MetricHPS = r.HPS;
    m.DamageTaken = r.DamageTaken;
    m.ActiveMS = r.ActiveMS;
    m.Deaths = static_cast<int>(r.Deaths);
    m.EncounterID = f.EncounterID;
    m.Difficulty = f.Difficulty;
    m.Size = f.Size;
    m.Kill = f.Kill;
    m.DurationMS = s.DurationMS;
    rows.push_back(std::move(m));
  }
  return rows;
}

}  // namespace qv::client
