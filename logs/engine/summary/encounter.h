// Mechanics evaluation and phases of the fight summary: how the raid did
// against the encounter's mechanics table, and when each phase ran.
//
// Every step and row builder does nothing without a table: the block is
// then written as {"table_found":false,"rows":[]} and the phases as [].
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"

namespace qv::summary {

// One player's record for one avoidable or unavoidable mechanic.
struct MechanicHit {
  std::string GUID;
  std::string Name;
  int64_t Hits = 0;
  int64_t Damage = 0;
  int64_t FirstMS = 0;
  int64_t LastMS = 0;
  int64_t Absorbed = 0;  // left out when 0
  bool Killed = false;
};

// One table mechanic; the optional fields are left out when 0 or empty.
struct MechanicRow {
  int64_t SpellID = 0;
  std::string Name;
  std::string Kind;
  std::string Note;
  std::string Role;
  std::vector<MechanicHit> Players;
  int64_t Casts = 0;
  int64_t Stopped = 0;
  int64_t Applied = 0;
  int64_t Dispelled = 0;
  int64_t Damage = 0;
  int64_t Healed = 0;
};

// The summary's `mechanics`.
struct MechanicsBlock {
  bool TableFound = false;
  std::vector<MechanicRow> Rows;
};

// One entry of the summary's `phases`.
struct Phase {
  std::string Name;
  int64_t StartMS = 0;
  int64_t EndMS = 0;
};

// One recorded cast of an interrupt mechanic's spell.
struct mechanicCast {
  base::Time start;
  std::optional<base::Time> stopped;  // set when an interrupt marks it
};

// One recorded damage or heal of a mechanic's effect spell.
struct mechanicEffect {
  base::Time at;
  int64_t damage = 0;
  int64_t healed = 0;
};

// The area's part of the accumulator.
struct EncounterState {
  // Spell id to player GUID to that player's record.
  std::unordered_map<int64_t, base::StringMap<MechanicHit>> mechanicHits;
  // Spell id to its casts, in the order recorded.
  std::unordered_map<int64_t, std::vector<mechanicCast>> mechanicCasts;
  // Effect spell id to its effects, in event order.
  std::unordered_map<int64_t, std::vector<mechanicEffect>> mechanicEffects;
  // A table phase's index to the time it first fired.
  std::unordered_map<size_t, base::Time> phaseAt;
  // The effect spells of the table's interrupt and dispel mechanics, made
  // on first use.
  std::unordered_set<int64_t> effectIDs;
  bool effectsKnown = false;
};

void WriteJSON(base::JsonWriter& w, const MechanicHit& row);
void WriteJSON(base::JsonWriter& w, const MechanicRow& row);
void WriteJSON(base::JsonWriter& w, const MechanicsBlock& block);
void WriteJSON(base::JsonWriter& w, const Phase& row);

}  // namespace qv::summary
