// Merging a held SWING_DAMAGE with its SWING_DAMAGE_LANDED event: the held
// swing keeps its time, units, spell, flags and all else; each amount the
// landed event carries replaces the held one.
#include "logs/engine/summary/swings.h"

namespace qv::summary {
namespace {

void takeIfPresent(const auto& from, auto* to) {
  if (from.OK) *to = from;
}

}  // namespace

Event SwingHold::Merge(const Event& held, const Event& landed) {
  Event out = held;
  MergeInto(&out, landed);
  return out;
}

void SwingHold::MergeInto(Event* held, const Event& landed) {
  const int64_t heldAmount = held->Amount.V;
  takeIfPresent(landed.Amount, &held->Amount);
  takeIfPresent(landed.Overkill, &held->Overkill);
  takeIfPresent(landed.Absorbed, &held->Absorbed);
  // A swing that landed for nothing was absorbed whole.
  if (landed.Amount.OK && landed.Amount.V == 0 && heldAmount > held->Absorbed.V) {
    held->Absorbed.V = heldAmount;
    held->Absorbed.OK = true;
  }
  takeIfPresent(landed.Blocked, &held->Blocked);
  takeIfPresent(landed.Resisted, &held->Resisted);
}

}  // namespace qv::summary
