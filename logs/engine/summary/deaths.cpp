// Deaths, death recaps and blame. Not built yet: the steps do nothing and
// the list has no rows.
#include "logs/engine/summary/deaths.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

void Accumulator::noteCreatureCast(const Event&) {}

void Accumulator::addDeaths(const Event&) {}

std::vector<Death> Accumulator::deathRows() const { return {}; }

DamageRef Accumulator::blame(std::string_view, const DamageRef& hit) const {
  return hit;
}

std::vector<AuraRef> Accumulator::nameAuraRefs(std::vector<AuraRef> refs) const {
  return refs;
}

void WriteJSON(base::JsonWriter& w, const Death&) { w.BeginObject().EndObject(); }

}  // namespace qv::summary
