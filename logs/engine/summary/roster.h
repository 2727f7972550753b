// Roster, combatants and metric rows of the fight summary.
//
// Not built yet: the rows are empty records, the row builders return
// nothing and the lists are written as [].
#pragma once

#include "base/json.h"

namespace qv::summary {

struct CombatantRow {};
struct RosterRow {};
// One player's headline number of an encounter fight.
struct MetricRow {};

void WriteJSON(base::JsonWriter& w, const CombatantRow& row);
void WriteJSON(base::JsonWriter& w, const RosterRow& row);
void WriteJSON(base::JsonWriter& w, const MetricRow& row);

}  // namespace qv::summary
