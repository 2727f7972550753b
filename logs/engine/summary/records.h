// The records of other engine components that the summary reads: the
// decoded `Event`, the units `Registry` and the `Fight`.
//
// STOPGAP: until the units and fight components are merged, this header
// holds minimal stand-ins for `Registry` and `Fight` with the same field
// names, so that the summary builds and its frame is tested; at the merge
// they become includes and aliases, and nothing else of the summary
// changes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "logs/engine/event/event.h"

namespace qv::summary {

namespace stand_in {

struct RegUnit {
  std::string GUID;
  std::string Name;
  std::string Kind;  // "player", ...
  bool IsPlayer() const { return Kind == "player"; }
};

class Registry {
 public:
  void Put(RegUnit u) { units_[u.GUID] = std::move(u); }
  // A copy of the unit and true, or an empty unit and false.
  bool Get(const std::string& guid, RegUnit* out) const {
    auto it = units_.find(guid);
    if (it == units_.end()) return false;
    *out = it->second;
    return true;
  }
  std::string Owner(const std::string& guid) const { return guid; }

 private:
  std::unordered_map<std::string, RegUnit> units_;
};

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
using Registry = stand_in::Registry;
using RegistryUnit = stand_in::RegUnit;
using Fight = stand_in::Fight;

// Whether the fight is an encounter (its kind is "encounter").
inline bool IsEncounter(const Fight& f) { return f.Kind == "encounter"; }

}  // namespace qv::summary
