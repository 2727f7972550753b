// The 45 kinds of decoded events and their names.
//
//   event::Kind k = event::Kind::kDamage;
//   event::String(k)              // "damage", as the events file stores it
//   event::String(Kind{200})      // "unknown"
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::event {

enum class Kind : uint8_t {
  kUnknown = 0,
  kParseError = 1,
  kHeader = 2,
  kDamage = 3,
  kDamageLanded = 4,
  kHeal = 5,
  kMissed = 6,
  kAbsorbed = 7,
  kHealAbsorbed = 8,
  kEnergize = 9,
  kAuraApplied = 10,
  kAuraRemoved = 11,
  kAuraRefresh = 12,
  kAuraBroken = 13,
  kAuraDose = 14,
  kCastStart = 15,
  kCastSuccess = 16,
  kCastFailed = 17,
  kInterrupt = 18,
  kDispel = 19,
  kSummon = 20,
  kCreate = 21,
  kResurrect = 22,
  kInstakill = 23,
  kExtraAttacks = 24,
  kDeath = 25,
  kPartyKill = 26,
  kEncounterStart = 27,
  kEncounterEnd = 28,
  kZoneChange = 29,
  kMapChange = 30,
  kCombatantInfo = 31,
  kEnchant = 32,
  kEmote = 33,
  kChallengeModeStart = 34,
  kChallengeModeEnd = 35,
  kDurability = 36,
  kDamageSplit = 37,
  kEmpowerStart = 38,
  kEmpowerEnd = 39,
  kArenaMatchStart = 40,
  kArenaMatchEnd = 41,
  kStaggerClear = 42,
  kStaggerPrevented = 43,
  kWorldMarker = 44,
};

// Number of kinds; every value below it has a name of its own.
inline constexpr int kKinds = 45;

// The kind's name ("damage", "aura_dose", ...); "unknown" for any value
// outside 0 to 44.
std::string_view String(Kind k);

}  // namespace qv::event
