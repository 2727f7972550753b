// Damage and healing area of the fight summary: the four tallies (damage
// done and taken, healing done and taken) and their `Actor` rows.
//
// Not built yet: the rows and tallies are empty records, the steps do
// nothing and the four lists are written as [].
#pragma once

#include "base/json.h"

namespace qv::summary {

// One unit's row in damage_done, damage_taken, healing or healing_taken.
struct Actor {};

// One of the four tallies (GUID to a unit's tally).
struct Tallies {};

// The area's part of the accumulator.
struct DamageState {
  Tallies damageDone, damageTaken, healingDone, healingTaken;
};

void WriteJSON(base::JsonWriter& w, const Actor& row);

}  // namespace qv::summary
