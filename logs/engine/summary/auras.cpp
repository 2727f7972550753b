// Auras, casts, interrupts, dispels and resources. Not built yet: the
// steps do nothing and the lists have no rows (aura tracks are seeded by
// the frame from COMBATANT_INFO lines, but not yet turned into rows).
#include "logs/engine/summary/auras.h"

#include "logs/engine/summary/accumulator.h"

namespace qv::summary {

void Accumulator::addCastsAndExchanges(const Event&) {}

void Accumulator::addAuras(const Event&) {}

void Accumulator::addResources(const Event&) {}

std::vector<AuraTrack> Accumulator::auraRows() const { return {}; }

std::vector<CastRow> Accumulator::castRows() const { return {}; }

std::vector<ExchangeRow> Accumulator::exchangeRows(std::string_view) const {
  return {};
}

std::vector<ResourceTrack> Accumulator::resourceRows() const { return {}; }

void WriteJSON(base::JsonWriter& w, const AuraTrack&) { w.BeginObject().EndObject(); }
void WriteJSON(base::JsonWriter& w, const CastRow&) { w.BeginObject().EndObject(); }
void WriteJSON(base::JsonWriter& w, const ExchangeRow&) { w.BeginObject().EndObject(); }
void WriteJSON(base::JsonWriter& w, const ResourceTrack&) { w.BeginObject().EndObject(); }

}  // namespace qv::summary
