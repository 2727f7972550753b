// The summary of one fight, as the site receives it in a fight bundle and
// in live snapshots, and its JSON form.
//
//   summary::Summary s = acc.Snapshot("0.6.5", fight);
//   std::string body = summary::ToJSON(s);
//
// Every list is written, as [] when it has no rows; `encounter_id`,
// `encounter_name`, `difficulty` and `kill` are left out when 0, empty or
// false. Times inside rows are milliseconds since the fight's first time.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "logs/engine/summary/auras.h"
#include "logs/engine/summary/damage.h"
#include "logs/engine/summary/deaths.h"
#include "logs/engine/summary/encounter.h"
#include "logs/engine/summary/roster.h"
#include "logs/engine/summary/texts.h"
#include "logs/engine/summary/threat.h"

namespace qv::summary {

// Fields in the order of their JSON keys.
struct Summary {
  std::string EngineVersion;               // engine_version
  int64_t FightIndex = 0;                  // fight_index
  int64_t DurationMS = 0;                  // duration_ms
  int64_t EncounterID = 0;                 // encounter_id
  std::string EncounterName;               // encounter_name (encounters only)
  int64_t Difficulty = 0;                  // difficulty
  bool Kill = false;                       // kill
  std::vector<Actor> DamageDone;           // damage_done
  std::vector<Actor> DamageTaken;          // damage_taken
  std::vector<Actor> Healing;              // healing
  std::vector<Actor> HealingTaken;         // healing_taken
  std::vector<Death> Deaths;               // deaths
  std::vector<AuraTrack> Auras;            // auras
  std::vector<CastRow> Casts;              // casts
  std::vector<ExchangeRow> Interrupts;     // interrupts
  std::vector<ExchangeRow> Dispels;        // dispels
  std::vector<ResourceTrack> Resources;    // resources
  std::vector<ThreatRow> Threat;           // threat
  std::vector<ThreatPair> ThreatByTarget;  // threat_by_target
  std::vector<Taunt> Taunts;               // taunts
  std::vector<CombatantRow> Combatants;    // combatants
  std::vector<RosterRow> Roster;           // roster
  MechanicsBlock Mechanics;                // mechanics
  std::vector<Phase> Phases;               // phases
  // The texts that rows view (aura segments' sources), kept alive with the
  // summary; not written. A copy of the summary shares them.
  std::shared_ptr<const TextPool> Texts;
};

// Writes the summary as one JSON object (compact unless `w` indents).
void WriteJSON(base::JsonWriter& w, const Summary& s);

// The summary as compact JSON text.
std::string ToJSON(const Summary& s);

}  // namespace qv::summary
