// Roster, combatants and metric rows of the fight summary: the per-player
// view of a fight.
//
//   summary::Summary s = acc.Snapshot("0.6.5", fight);
//   for (const summary::RosterRow& r : s.Roster) ... r.Role, r.DPS ...
//   std::vector<summary::MetricRow> m = acc.Metrics(reportID, "0.6.5", fight, s);
//
// `combatants` holds what each player's latest COMBATANT_INFO line of the
// fight said; `roster` one row per player of the fight with class, spec,
// role, item level, active time, deaths, totals and per-second rates.
// Metric rows exist for encounter fights only: one per roster row, with
// the role's headline number ("dtps" for a tank, "hps" for a healer, "dps"
// otherwise).
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/summary/deaths.h"

namespace qv::summary {

// The role sets by spec name. A spec of tankCapableSpecs is "tank" when
// the player's damage done is less than its damage taken, else "dps".
inline constexpr std::array<std::string_view, 5> tankSpecs = {"Protection", "Guardian", "Blood",
                                                              "Brewmaster", "Vengeance"};
inline constexpr std::array<std::string_view, 5> healerSpecs = {"Holy", "Discipline", "Restoration",
                                                                "Mistweaver", "Preservation"};
inline constexpr std::array<std::string_view, 3> tankCapableSpecs = {"Feral", "Fury", "Arms"};

// The role of a player: by `spec` when it is not empty, else by
// `ActivityRole`.
std::string_view RoleOf(std::string_view spec, int64_t damageDone, int64_t healingDone,
                        int64_t damageTaken);

// The role of a player without a spec: "healer" when it healed more than
// it damaged, else "tank" when it took more damage than it dealt, else
// "dps".
std::string_view ActivityRole(int64_t damageDone, int64_t healingDone, int64_t damageTaken);

// A part of the rows' format that is never produced.
struct Prep {
  bool Known = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> Present;
  std::vector<std::string> Missing;
};

// One player's COMBATANT_INFO of this fight. JSON keys in field order:
// guid, name, spec_id (left out when 0), spec (left out when empty),
// item_level (left out when 0), gear, talents, raid_buffs, missing_buffs
// (the last two always []); prep is never written.
struct CombatantRow {
  std::string GUID;
  std::string Name;
  int64_t SpecID = 0;
  std::string Spec;
  int64_t ItemLevel = 0;
  // Keys "ID", "ItemLevel", "Enchants", "BonusIDs", "Gems"; an empty list
  // (one the line did not give) is written as null.
  std::vector<event::Item> Gear;
  std::vector<int64_t> Talents;
  std::vector<AuraRef> RaidBuffs;
  std::vector<int64_t> MissingBuffs;
  std::optional<::qv::summary::Prep> Prep;  // never set
};

// One player of the fight. JSON keys in field order; class, class_source,
// spec and item_level_source are left out when empty, spec_id and
// item_level when 0; level and execution_score are never written.
struct RosterRow {
  std::string GUID;
  std::string Name;
  std::string Class;
  std::string ClassSource;
  int64_t SpecID = 0;
  std::string Spec;
  std::string Role;  // "tank", "healer" or "dps"
  int64_t ItemLevel = 0;
  std::string ItemLevelSource;  // "combatant_info" or "advanced_logging"
  int64_t Level = 0;
  int64_t ActiveMS = 0;
  double ActivityPct = 0;  // at most 100
  int64_t Deaths = 0;
  int64_t DamageDone = 0;
  int64_t HealingDone = 0;
  int64_t DamageTaken = 0;
  double DPS = 0;
  double HPS = 0;
  double DTPS = 0;
  std::optional<double> ExecutionScore;
};

// One player's headline number of an encounter fight. JSON keys in field
// order; class and spec are left out when empty, spec_id and item_level
// when 0.
struct MetricRow {
  std::string ReportID;
  int64_t FightIndex = 0;
  std::string PlayerGUID;
  std::string PlayerName;
  std::string Class;
  int64_t SpecID = 0;
  std::string Spec;
  std::string Role;
  std::string Metric;  // "dtps", "hps" or "dps"
  double Value = 0;
  int64_t ActiveMS = 0;
  int64_t ItemLevel = 0;
  int64_t DurationMS = 0;
  int64_t EncounterID = 0;
  int64_t Difficulty = 0;
  int64_t Size = 0;
  bool Kill = false;
  base::Time Date;  // the fight's start
  std::string EngineVersion;
};

void WriteJSON(base::JsonWriter& w, const event::Item& item);
void WriteJSON(base::JsonWriter& w, const CombatantRow& row);
void WriteJSON(base::JsonWriter& w, const RosterRow& row);
void WriteJSON(base::JsonWriter& w, const MetricRow& row);

}  // namespace qv::summary
