// Threat and taunts area of the fight summary: threat per unit and per
// (source, target) pair, and the taunt rows. The model itself is
// `ThreatModel` / `BaseThreat` (options.h).
//
// Not built yet: the rows are empty records, the steps do nothing and the
// three lists are written as [].
#pragma once

#include "base/json.h"

namespace qv::summary {

struct ThreatRow {};
struct ThreatPair {};
struct Taunt {};

// The area's part of the accumulator.
struct ThreatState {};

void WriteJSON(base::JsonWriter& w, const ThreatRow& row);
void WriteJSON(base::JsonWriter& w, const ThreatPair& row);
void WriteJSON(base::JsonWriter& w, const Taunt& row);

}  // namespace qv::summary
