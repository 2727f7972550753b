// Damage and healing tallies. Not built yet: the step does nothing and the
// tallies give no rows.
#include "logs/engine/summary/damage.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

void Accumulator::addDamageAndHealing(const Event&) {}

void Accumulator::markActive(std::string_view, base::Time) {}

std::vector<Actor> Accumulator::actors(const Tallies&) const { return {}; }

void WriteJSON(base::JsonWriter& w, const Actor&) {
  w.BeginObject().EndObject();
}

}  // namespace qv::summary
