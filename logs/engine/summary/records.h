// The records of other engine components that the summary reads: the
// decoded `Event`, the units `Registry` and the `Fight`.
//
// STOPGAP: until the fight component is merged, this header holds a
// minimal stand-in for `Fight` with the same field names, so that the
// summary builds and is tested; at the merge it becomes an include and an
// alias, and nothing else of the summary changes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/units/registry.h"

namespace qv::summary {

namespace stand_in {

struct Fight {
  int64_t Index = 0;
  std::string Kind;  // "encounter" or "trash"
  int64_t EncounterID = 0;
  std::string Name;
  int64_t Difficulty = 0;
  int64_t Size = 0;
  bool Kill = false;
  bool InProgress = false;
  base::Time Start;
  base::Time End;
};

}  // namespace stand_in

using Event = event::Event;
using EventKind = event::Kind;
using Combatant = event::Combatant;
using Registry = units::Registry;
using RegistryUnit = units::Unit;
using Fight = stand_in::Fight;

// Whether the fight is an encounter (its kind is "encounter").
inline bool IsEncounter(const Fight& f) { return f.Kind == "encounter"; }

}  // namespace qv::summary
