// The 45 kinds of decoded events and their names.
//
//   event::Kind k = event::Kind::Damage;
//   event::String(k)              // "damage", as the events file stores it
//   event::String(Kind{200})      // "unknown"
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::event {

enum class Kind : uint8_t {
  Unknown = 0,
  ParseError = 1,
  Header = 2,
  Damage = 3,
  DamageLanded = 4,
  Heal = 5,
  Missed = 6,
  Absorbed = 7,
  HealAbsorbed = 8,
  Energize = 9,
  AuraApplied = 10,
  AuraRemoved = 11,
  AuraRefresh = 12,
  AuraBroken = 13,
  AuraDose = 14,
  CastStart = 15,
  CastSuccess = 16,
  CastFailed = 17,
  Interrupt = 18,
  Dispel = 19,
  Summon = 20,
  Create = 21,
  Resurrect = 22,
  Instakill = 23,
  ExtraAttacks = 24,
  Death = 25,
  PartyKill = 26,
  EncounterStart = 27,
  EncounterEnd = 28,
  ZoneChange = 29,
  MapChange = 30,
  CombatantInfo = 31,
  Enchant = 32,
  Emote = 33,
  ChallengeModeStart = 34,
  ChallengeModeEnd = 35,
  Durability = 36,
  DamageSplit = 37,
  EmpowerStart = 38,
  EmpowerEnd = 39,
  ArenaMatchStart = 40,
  ArenaMatchEnd = 41,
  StaggerClear = 42,
  StaggerPrevented = 43,
  WorldMarker = 44,
};

// Number of kinds; every value below it has a name of its own.
inline constexpr int kKinds = 45;

// The kind's name ("damage", "aura_dose", ...); "unknown" for any value
// outside 0 to 44.
std::string_view String(Kind k);

}  // namespace qv::event
