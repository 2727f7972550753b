// The records of other engine components that the summary reads, under
// the names the summary uses: the decoded `Event` (event component), the
// unit `Registry` (units) and the `Fight` (fight).
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include "logs/engine/event/event.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/units/registry.h"

namespace qv::summary {

using Event = event::Event;
using EventKind = event::Kind;
using Combatant = event::Combatant;
using Registry = units::Registry;
using Fight = fight::Fight;

}  // namespace qv::summary
