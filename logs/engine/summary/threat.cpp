// Threat and taunts. Not built yet: the steps do nothing and the lists
// have no rows.
#include "logs/engine/summary/threat.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

void Accumulator::creditThreat(std::string_view, std::string_view, int64_t,
                               double) {}

void Accumulator::spreadThreat(std::string_view, base::Time, double) {}

void Accumulator::noteTaunt(const Event&) {}

std::vector<ThreatRow> Accumulator::threatRows() const { return {}; }

std::vector<ThreatPair> Accumulator::threatPairs() const { return {}; }

std::vector<Taunt> Accumulator::tauntRows() const { return {}; }

void WriteJSON(base::JsonWriter& w, const ThreatRow&) {
  w.BeginObject().EndObject();
}
void WriteJSON(base::JsonWriter& w, const ThreatPair&) {
  w.BeginObject().EndObject();
}
void WriteJSON(base::JsonWriter& w, const Taunt&) {
  w.BeginObject().EndObject();
}

}  // namespace qv::summary
