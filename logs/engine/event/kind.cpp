// The names of the event kinds, indexed by value.
#include "logs/engine/event/kind.h"

#include <array>

namespace qv::event {
namespace {

// Maps each kind to its text by using the enum value as the array index, so the names must stand
// in the enum's order. Too many names fail to compile, but too few would leave empty strings at
// the end.
constexpr std::array<std::string_view, kKinds> kNames = {
    "unknown",
    "parse_error",
    "header",
    "damage",
    "damage_landed",
    "heal",
    "missed",
    "absorbed",
    "heal_absorbed",
    "energize",
    "aura_applied",
    "aura_removed",
    "aura_refresh",
    "aura_broken",
    "aura_dose",
    "cast_start",
    "cast_success",
    "cast_failed",
    "interrupt",
    "dispel",
    "summon",
    "create",
    "resurrect",
    "instakill",
    "extra_attacks",
    "death",
    "party_kill",
    "encounter_start",
    "encounter_end",
    "zone_change",
    "map_change",
    "combatant_info",
    "enchant",
    "emote",
    "challenge_mode_start",
    "challenge_mode_end",
    "durability",
    "damage_split",
    "empower_start",
    "empower_end",
    "arena_match_start",
    "arena_match_end",
    "stagger_clear",
    "stagger_prevented",
    "world_marker",
};

}  // namespace

std::string_view String(Kind k) {
  auto i = static_cast<size_t>(k);
  // The unsigned index needs only an upper bound: Kind{200} falls back to entry 0, "unknown".
  return i < kNames.size() ? kNames[i] : kNames[0];
}

}  // namespace qv::event
