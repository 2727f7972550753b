// Roster, combatant and metric rows. Not built yet: the builders give no
// rows.
#include "logs/engine/summary/roster.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

std::vector<CombatantRow> Accumulator::combatantRows() const { return {}; }

std::vector<RosterRow> Accumulator::rosterRows(const Fight&,
                                               const Summary&) const {
  return {};
}

std::vector<MetricRow> Accumulator::Metrics(std::string_view, std::string_view,
                                            const Fight&,
                                            const Summary&) const {
  return {};
}

void WriteJSON(base::JsonWriter& w, const CombatantRow&) {
  w.BeginObject().EndObject();
}
void WriteJSON(base::JsonWriter& w, const RosterRow&) {
  w.BeginObject().EndObject();
}
void WriteJSON(base::JsonWriter& w, const MetricRow&) {
  w.BeginObject().EndObject();
}

}  // namespace qv::summary
