// The records of other engine components that the summary reads: the
// decoded `Event`, the units `Registry` and the `Fight`.
//
// STOPGAP: until the event, units and fight components are merged, this
// header holds minimal stand-ins with the same field names, so that the
// summary builds and its frame is tested; at the merge it becomes three
// includes and three aliases, and nothing else of the summary changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"

namespace qv::summary {

namespace stand_in {

enum class Kind : uint8_t {
  unknown = 0,
  damage = 3,
  damage_landed = 4,
  heal = 5,
  missed = 6,
  absorbed = 7,
  energize = 9,
  aura_applied = 10,
  aura_removed = 11,
  aura_refresh = 12,
  aura_broken = 13,
  aura_dose = 14,
  cast_start = 15,
  cast_success = 16,
  cast_failed = 17,
  interrupt = 18,
  dispel = 19,
  death = 25,
  combatant_info = 31,
};

struct OptInt {
  int64_t V = 0;
  bool OK = false;
};

struct Unit {
  std::string GUID;
  std::string Name;
  uint32_t Flags = 0;
  uint32_t Raid = 0;
};

struct Spell {
  int64_t ID = 0;
  std::string Name;
  int64_t School = 0;
};

struct Advanced {
  bool OK = false;
  std::string InfoGUID;
  int64_t Level = 0;
};

struct Aura {
  std::string SourceGUID;
  int64_t SpellID = 0;
};

struct Combatant {
  std::string GUID;
  int64_t SpecID = 0;
  std::vector<Aura> Auras;
  int64_t ItemLevel = 0;
};

struct Event {
  base::Time Time;
  int64_t Offset = 0;
  int64_t Line = 0;
  std::string Name;
  stand_in::Kind Kind = stand_in::Kind::unknown;
  Unit Source;
  Unit Dest;
  stand_in::Spell Spell;
  Advanced Adv;
  OptInt Amount;
  OptInt Overkill;
  OptInt Resisted;
  OptInt Blocked;
  OptInt Absorbed;
  OptInt Overheal;
  std::string MissType;
  std::string Supporter;
  std::shared_ptr<const stand_in::Combatant> Combatant;

  int64_t Effective() const {
    if (Kind == stand_in::Kind::damage) return Amount.V - (Overkill.V > 0 ? Overkill.V : 0);
    if (Kind == stand_in::Kind::heal) return Amount.V - Overheal.V;
    return 0;
  }
};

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

using Event = stand_in::Event;
using EventKind = stand_in::Kind;
using Combatant = stand_in::Combatant;
using Registry = stand_in::Registry;
using RegistryUnit = stand_in::RegUnit;
using Fight = stand_in::Fight;

// Whether the fight is an encounter (its kind is "encounter").
inline bool IsEncounter(const Fight& f) { return f.Kind == "encounter"; }

}  // namespace qv::summary
