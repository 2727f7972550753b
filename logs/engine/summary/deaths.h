// Deaths area of the fight summary: death rows with their recaps and
// blame.
//
// Not built yet: the rows are empty records, the steps do nothing and the
// deaths list is written as [].
#pragma once

#include "base/json.h"

namespace qv::summary {

// One hit of a death recap.
struct DamageRef {};
// One aura held or lost at a death.
struct AuraRef {};
// One row of the deaths list.
struct Death {};

// The area's part of the accumulator.
struct DeathState {};

void WriteJSON(base::JsonWriter& w, const Death& row);

}  // namespace qv::summary
