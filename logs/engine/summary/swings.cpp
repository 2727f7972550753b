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
  takeIfPresent(landed.Amount, &out.Amount);
  takeIfPresent(landed.Overkill, &out.Overkill);
  takeIfPresent(landed.Absorbed, &out.Absorbed);
  // A swing that landed for nothing was absorbed whole.
  if (landed.Amount.OK && landed.Amount.V == 0 &&
      held.Amount.V > out.Absorbed.V) {
    out.Absorbed.V = held.Amount.V;
    out.Absorbed.OK = true;
  }
  takeIfPresent(landed.Blocked, &out.Blocked);
  takeIfPresent(landed.Resisted, &out.Resisted);
  return out;
}

}  // namespace qv::summary
