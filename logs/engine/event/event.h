// The engine's record of one combat-log line.
//
//   event::Decoder dec = event::NewDecoder(layout::RetailV22(), base);
//   event::Event ev = dec.Decode(line);          // never fails
//   if (ev.Kind == event::Kind::kDamage) total += ev.Effective();
//
// An `Event` is a value of about 400 bytes that is cheap to copy and keep:
// its texts are 8-byte `Text` handles into the decoder's interning table,
// and the parts that are rare or large (the advanced block, the payloads of
// special events, the raw text, the error message) live out of the record
// in a shared block (store.h). `Storage` keeps all of that alive: every text
// and part of an event stays valid as long as the event or any copy of it
// lives, also after the line, the lexer and the decoder are gone.
//
// Payloads (`Adv`, `Encounter`, `Zone`, `Combatant`) are made for one event,
// shared by its copies and never changed after `Decode` returns; pointers
// taken from them are valid while the event (or a copy) lives. `Adv` is
// never null: an event without an advanced block points at an empty block
// whose `OK` is false.
//
// Events made by hand (tests) may leave `Storage` empty; their texts must
// then come from something that outlives them (`Text::Static`, a `Store`).
//
// May use: base, layout, lexer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "logs/engine/event/kind.h"
#include "logs/engine/event/store.h"
#include "logs/engine/event/text.h"

namespace qv::event {

// One unit reference of a line. (The unit registry's unit is another record.)
struct Unit {
  Text GUID;           // as logged, the null GUID "0000000000000000" included
  Text Name;           // empty when the log says "nil"
  uint32_t Flags = 0;  // unit flags
  uint32_t Raid = 0;   // raid flags
  friend bool operator==(const Unit&, const Unit&) = default;
};

struct Spell {
  int64_t ID = 0;
  Text Name;  // empty for "nil"
  int64_t School = 0;
  friend bool operator==(const Spell&, const Spell&) = default;
};

// An optional number of the log: OK tells whether the log gave a readable
// value; an absent value has V 0. Packed to 9 bytes (events hold fourteen);
// read the fields by value (`ev.Amount.V`), don't take their address.
#pragma pack(push, 1)
struct OptInt {
  int64_t V = 0;
  bool OK = false;
  friend bool operator==(const OptInt&, const OptInt&) = default;
};
#pragma pack(pop)
static_assert(sizeof(OptInt) == 9);

// An optional flag of the log: OK tells whether the log gave the field,
// even as "nil".
struct OptBool {
  bool V = false;
  bool OK = false;
  friend bool operator==(const OptBool&, const OptBool&) = default;
};

// The advanced-logging block of a line.
struct Advanced {
  bool OK = false;  // a block of at least 17 fields was read
  Text InfoGUID;    // the unit the block describes, as logged
  Text OwnerGUID;   // its owner, as logged
  int64_t CurrentHP = 0;
  int64_t MaxHP = 0;
  int64_t AttackPower = 0;
  int64_t SpellPower = 0;
  int64_t Armor = 0;
  int64_t Versatility = 0;  // 19-field block only
  int64_t Unknown8 = 0;     // ninth field of the 19-field block, as logged
  int64_t Absorb = 0;
  int64_t PowerType = 0;
  int64_t CurrentPower = 0;
  int64_t MaxPower = 0;
  int64_t PowerCost = 0;
  double PositionX = 0;
  double PositionY = 0;
  int64_t UIMapID = 0;
  double Facing = 0;
  int64_t Level = 0;

  // The shared empty block of events that carry none.
  static const Advanced* None();
  friend bool operator==(const Advanced&, const Advanced&) = default;
};

// Payload of "encounter_start" and "encounter_end".
struct Encounter {
  int64_t ID = 0;
  Text Name;  // "nil" read as empty
  int64_t Difficulty = 0;
  int64_t Size = 0;
  int64_t InstanceID = 0;  // ENCOUNTER_START only
  bool Kill = false;       // ENCOUNTER_END only
  friend bool operator==(const Encounter&, const Encounter&) = default;
};

// Payload of zone, map, challenge-mode and arena starts and of placed
// world markers.
struct Zone {
  int64_t ID = 0;          // zone, map or instance id
  Text Name;               // "nil" read as empty
  int64_t Difficulty = 0;  // ZONE_CHANGE only
  double MinX = 0;         // map bounds, MAP_CHANGE only
  double MaxX = 0;
  double MinY = 0;
  double MaxY = 0;
  friend bool operator==(const Zone&, const Zone&) = default;
};

// One equipped item of a combatant. Each list is empty when the item's
// group lacks it.
struct Item {
  int64_t ID = 0;
  int64_t ItemLevel = 0;
  std::vector<int64_t> Enchants;
  std::vector<int64_t> BonusIDs;
  std::vector<int64_t> Gems;
  friend bool operator==(const Item&, const Item&) = default;
};

// One aura listed in a combatant line.
struct Aura {
  Text SourceGUID;  // trimmed
  int64_t SpellID = 0;
  friend bool operator==(const Aura&, const Aura&) = default;
};

// Payload of "combatant_info". (The layout's `Combatant` describes where
// these fields lie.)
struct Combatant {
  Text GUID;  // param 1 as logged
  int64_t Faction = 0;
  std::map<std::string, int64_t, std::less<>> Stats;  // every stat of the layout
  int64_t SpecID = 0;
  std::vector<int64_t> Talents;  // only when the layout's talents are spell ids
  std::vector<int64_t> PvPTalents;
  Text Borrowed;  // the borrowed-power param as logged, when the layout has one
  std::vector<Item> Gear;
  std::vector<Aura> Auras;
  int64_t ItemLevel = 0;  // mean item level of the gear; 0 when no item counts
};

// One decoded line. Fields marked "special" are filled by special events.
struct Event {
  base::Time Time;     // the line's time, or the decoder's clock
  int64_t Offset = 0;  // stream offset of the line
  int64_t Line = 0;    // line number
  Text Name;           // the event name, param 0
  event::Kind Kind = event::Kind::kUnknown;

  // Flags: critical, glancing, crushing, off-hand. `Critical` also holds the
  // header's advanced-logging flag and several special flags.
  OptBool Critical;
  OptBool Glancing;
  OptBool Crushing;
  OptBool OffHand;

  Unit Source;                             // params 1 to 4; special
  Unit Dest;                               // params 5 to 8; special
  event::Spell Spell;                      // params 9 to 11 when the prefix has three fields
  Unit ExtraUnit;                          // special only (the other party of absorbs)
  event::Spell ExtraSpell;                 // interrupts, dispels, broken auras; special
  const Advanced* Adv = Advanced::None();  // never null

  OptInt Amount;      // damage, heal, miss, energize, extra attacks; version
  OptInt BaseAmount;  // base amount of damage and misses
  OptInt Overkill;    // 0 or below means none
  OptInt School;      // school of the damage
  OptInt Resisted;
  OptInt Blocked;
  OptInt Absorbed;  // absorbed part of damage or heal; amount of an aura
  OptInt Overheal;
  OptInt Total;   // first heal field with HealedToHP; header's project id
  OptInt Stacks;  // aura dose; first field of an empower end or interrupt
  OptInt PowerType;
  OptInt MaxPower;
  OptInt OverEnergize;
  OptInt ItemID;  // special (enchants)

  Text MissType;    // as logged
  Text AuraType;    // as logged
  Text FailedType;  // as logged
  Text EnvType;     // special (environmental type)
  Text ItemName;    // the header's build version; special
  Text Scope;       // "ST" or "AOE" when logged
  Text Supporter;   // last field of a support event, as logged

  const event::Encounter* Encounter = nullptr;  // special
  const event::Zone* Zone = nullptr;            // special
  const event::Combatant* Combatant = nullptr;  // special

  Text Raw;    // header, unknown, parse_error and SPELL_ABSORBED_SUPPORT only
  Text Error;  // message of a parse_error event

  // Keeps the texts and parts above alive (see the top of this file).
  BlockRef Storage;

  // Damage: Amount minus a positive Overkill; heal: the health it restored,
  // Amount minus Overheal minus a positive Absorbed, never below 0; 0 for
  // every other kind. Absent values count as 0.
  int64_t Effective() const;

  // A death event that the game marks as no death (its last param 1: the
  // unit is unconscious, as after a hunter's Feign Death).
  bool Unconscious() const { return Kind == event::Kind::kDeath && Critical.OK && Critical.V; }
};

}  // namespace qv::event
