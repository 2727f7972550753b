// Damage and healing area of the fight summary: four tallies (damage done
// and taken, healing done and taken), each per unit, per ability and per
// other party, with a per-slot series and the units' active time, and the
// `Actor` rows they become in a snapshot.
//
//   for (const Actor& a : summary.DamageDone)
//     printf("%s %lld over %lld ms\n", a.Name.c_str(), a.Effective,
//     a.ActiveMS);
//
// Who is keyed, and who is the other party, per list:
//   damage_done    the attacker's owner   other party: the victim
//   damage_taken   the victim             other party: the attacker's owner
//   healing        the healer's owner (a shield's caster's owner)
//                                         other party: the healed unit
//   healing_taken  the healed unit        other party: the healer's owner
// Pets and guardians credit what they do to their owner, in ability rows
// whose `Via` is the pet's name; what they take stays with them. The empty
// GUID names no unit: it is never keyed and never listed as another party.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/series.h"

namespace qv::summary {

// One ability of an actor row. JSON keys in field order; `via`, `school`,
// `overheal`, `overkill`, `absorbed`, `resisted`, `blocked` and `misses`
// are left out when empty or 0.
struct Ability {
  int64_t SpellID = 0;    // spell_id; 0 for melee swings
  std::string Name;       // name: of the row's first event, "Melee" for swings
  std::string Via;        // via: the pet or guardian that acted, or empty
  int64_t School = 0;     // school: of the row's first event
  int64_t Total = 0;      // total: raw amount
  int64_t Effective = 0;  // effective
  int64_t Overheal = 0;   // overheal
  int64_t Overkill = 0;   // overkill (positive overkills only)
  int64_t Absorbed = 0;   // absorbed
  int64_t Resisted = 0;   // resisted
  int64_t Blocked = 0;    // blocked
  int64_t Hits = 0;       // hits: credited events that were not periodic ticks
  int64_t Crits = 0;      // crits
  int64_t Ticks = 0;      // ticks: periodic ticks
  std::map<std::string, int64_t, std::less<>> Misses;  // misses by miss type
  int64_t Min = 0;  // min: smallest effective amount of one event
  int64_t Max = 0;  // max: largest effective amount of one event
  friend bool operator==(const Ability&, const Ability&) = default;
};

// One other party of an actor row (`overheal` left out when 0).
struct Pair {
  std::string GUID;      // guid
  std::string Name;      // name
  int64_t Total = 0;     // total: effective amount exchanged
  int64_t Overheal = 0;  // overheal: on it, or by it
  friend bool operator==(const Pair&, const Pair&) = default;
};

// One unit's row in damage_done, damage_taken, healing or healing_taken.
// JSON keys in field order; `class`, `overheal` and `absorbed` are left
// out when empty or 0, `pet_uptime` always.
struct Actor {
  std::string GUID;                // guid
  std::string Name;                // name
  std::string Class;               // class: the registry's class of the unit
  int64_t Total = 0;               // total: raw amount
  int64_t Effective = 0;           // effective
  int64_t Overheal = 0;            // overheal
  int64_t Absorbed = 0;            // absorbed: healing done absorbed away, and shields
  int64_t ActiveMS = 0;            // active_ms: the same in all four lists
  std::vector<Ability> Abilities;  // by effective descending, then spell id
  std::vector<Pair> Targets;       // by total descending, then GUID
  SlotSeries<int64_t> Series;      // effective amount per slot
  friend bool operator==(const Actor&, const Actor&) = default;
};

// Internal tallies, kept by the accumulator.

// An ability row and whether its minimum has been set.
struct abilityEntry {
  Ability row;
  bool minSet = false;
};

// One unit's tally in one of the four tables. Its ability rows are keyed
// by (spell id, via number): the number of the pet's name through which
// the unit acted (`viaNames` of the accumulator), 0 when it acted itself.
struct actorTally {
  int64_t total = 0;
  int64_t effective = 0;
  int64_t overheal = 0;  // healing tables only
  int64_t absorbed = 0;  // healing done only
  // Ability rows in the order made, found through an open-addressing index
  // keyed by (spell id, via number).
  struct abilitySlot {
    int64_t spell = 0;
    uint32_t via = 0;
    uint32_t row = 0;  // 1 + the row's index; 0 for an empty slot
  };
  std::vector<abilityEntry> abilities;
  std::vector<abilitySlot> abilityIndex;
  partyMap<int64_t> targets;     // effective amount per other party (by number)
  partyMap<int64_t> overhealBy;  // healing tables only
  SlotSeries<int64_t> series;    // effective amount per slot
  // The ability row found last (1 + its index, 0 for none), its spell and
  // via.
  uint32_t last = 0;
  int64_t lastSpell = 0;
  uint32_t lastVia = 0;

  // The ability row of (spell, via), made when missing with `viaText` as
  // its via (and no name or school; the caller fills them). A reference is
  // valid until the next row is made.
  abilityEntry& ability(int64_t spell, uint32_t via, std::string_view viaText, bool* made) {
    if (last != 0 && lastSpell == spell && lastVia == via) {
      *made = false;
      return abilities[last - 1];
    }
    return findAbility(spell, via, viaText, made);
  }

 private:
  abilityEntry& findAbility(int64_t spell, uint32_t via, std::string_view viaText, bool* made);
};

// One of the four tables: unit to its tally.
using Tallies = unitMap<actorTally>;

// A unit's active time so far and its last activity.
struct activity {
  int64_t ms = 0;
  base::Time last;
};

// The area's part of the accumulator.
struct DamageState {
  Tallies damageDone, damageTaken, healingDone, healingTaken;
  unitMap<activity> active;
};

void WriteJSON(base::JsonWriter& w, const Ability& row);
void WriteJSON(base::JsonWriter& w, const Pair& row);
void WriteJSON(base::JsonWriter& w, const Actor& row);

}  // namespace qv::summary
