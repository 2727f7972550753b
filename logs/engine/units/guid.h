// The game's unit GUIDs and unit-flag words.
//
//   units::ID id =
//   units::Parse("Creature-0-3019-2549-12345-210173-0000ABCDEF"); id.Kind ==
//   units::Kind::kCreature && id.NPCID == 210173 units::KindOf(ev.Source.GUID)
//   == units::Kind::kPlayer   // prefix test only if
//   (units::Enemy(ev.Dest.Flags)) ...
//
// A player GUID ("Player-") has three fields joined by "-": the type word,
// the server number and the player's id. Creatures, pets, vehicles and game
// objects ("Creature-", "Pet-", "Vehicle-", "GameObject-") have seven: the
// type word, a 0, the server number, the instance number, the zone id, the
// NPC id and the spawn id. The empty GUID and one made only of "0"
// characters (the null GUID "0000000000000000") name no unit.
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::units {

// The null GUID of the log: no unit.
inline constexpr std::string_view kNullGUID = "0000000000000000";

enum class Kind : uint8_t {
  kNone,  // an empty GUID or one made only of "0" characters
  kPlayer,
  kCreature,
  kPet,
  kVehicle,
  kObject,   // "GameObject-"
  kUnknown,  // any other form
};

// "none", "player", "creature", "pet", "vehicle", "object", "unknown".
std::string_view String(Kind k);
// The kind named by `text`; false when it names none of them.
bool KindFromString(std::string_view text, Kind* out);

// A parsed GUID. The views point into the text given to `Parse` and are
// valid as long as it is.
struct ID {
  std::string_view GUID;
  units::Kind Kind = units::Kind::kNone;
  int64_t ServerID = 0;  // field 2 of a player GUID, field 3 of the others
  int64_t NPCID = 0;     // field 6 of the seven-field forms; 0 for players
  std::string_view UID;  // field 3 of a player GUID, field 7 of the others
};

// Never fails. A form with too few fields keeps its kind with both numbers
// 0 and an empty UID; a field that is not a decimal number reads as 0, one
// beyond the 64-bit range as the nearest limit.
ID Parse(std::string_view guid);

// The kind that `Parse` would give, from the prefix alone (cheap: for the
// per-event tests of the fight counts and the boss watch).
Kind KindOf(std::string_view guid);

// Whether the GUID names a unit: neither empty nor the null GUID. Only such
// GUIDs are registered, counted or marked.
inline bool Named(std::string_view guid) { return !guid.empty() && guid != kNullGUID; }

// Bits of the 32-bit unit-flags word.
inline constexpr uint32_t kFlagMine = 0x1;
inline constexpr uint32_t kFlagParty = 0x2;
inline constexpr uint32_t kFlagRaid = 0x4;
inline constexpr uint32_t kFlagFriendly = 0x10;
inline constexpr uint32_t kFlagNeutral = 0x20;
inline constexpr uint32_t kFlagHostile = 0x40;
inline constexpr uint32_t kFlagPlayerControlled = 0x100;
inline constexpr uint32_t kFlagPet = 0x1000;
inline constexpr uint32_t kFlagGuardian = 0x2000;

inline bool Friendly(uint32_t f) { return (f & kFlagFriendly) != 0; }
inline bool Neutral(uint32_t f) { return (f & kFlagNeutral) != 0; }
inline bool Hostile(uint32_t f) { return (f & kFlagHostile) != 0; }
// Mine, party or raid.
inline bool InGroup(uint32_t f) { return (f & (kFlagMine | kFlagParty | kFlagRaid)) != 0; }
// Hostile or neutral, and not friendly.
inline bool Enemy(uint32_t f) {
  return (f & (kFlagFriendly | kFlagNeutral | kFlagHostile)) != 0 && !Friendly(f);
}
// Both words carry a reaction (friendly or hostile) and they agree on both
// bits; a word with neither bit is never on anyone's side.
inline bool SameSide(uint32_t a, uint32_t b) {
  constexpr uint32_t side = kFlagFriendly | kFlagHostile;
  return (a & side) != 0 && (b & side) != 0 && (a & side) == (b & side);
}

}  // namespace qv::units
