// Test support (never linked into the program): writes combat-log lines of
// any event for a given layout, with or without the advanced block, and
// generates long, varied logs (a raid night) deterministically from a seed.
//
//   logwriter::Writer w(layout::RetailV22());
//   logwriter::Unit mage{"Player-1-0A", "Mage-Realm", 0x511}, boss{...};
//   std::string line = w.Damage(t, "SPELL_DAMAGE", mage, boss, {133,
//   "Fireball", 4},
//                               logwriter::Block{.InfoGUID = mage.GUID,
//                               .CurrentHP = 9000}, logwriter::Hit{.Amount =
//                               5000});
//   std::string log = logwriter::RaidNight({.Seed = 7, .Bytes = 50 << 20});
//
// The writer checks nothing: a line it is asked to write with fields the
// layout does not allow comes out as asked (useful for bad-line tests).
//
// Every line is one log line without its line feed: the timestamp in the
// layout's form, two spaces, then the params. Unit and spell names are
// written in double quotes (an empty name as nil), flags in hexadecimal,
// and each event gets a param count that the layout allows: the block is
// written when the suffix carries it and the writer writes blocks, and the
// scope tag (`Hit::Scope`) when the layout's width needs or allows it.
//
// May use: base, layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "logs/engine/layout/layout.h"

namespace qv::logwriter {

inline constexpr std::string_view kNullGUID = "0000000000000000";

struct Unit {
  std::string GUID = std::string(kNullGUID);
  std::string Name;  // empty: written as nil
  uint32_t Flags = 0x80000000;
  uint32_t Raid = 0;
};

struct Spell {
  int64_t ID = 0;
  std::string Name;
  int64_t School = 1;
};

// The advanced-logging block, in the 19-field order; a 17-field layout
// leaves out `Versatility` and `Unknown8`.
struct Block {
  std::string InfoGUID = std::string(kNullGUID);
  std::string OwnerGUID = std::string(kNullGUID);
  int64_t CurrentHP = 0, MaxHP = 0, AttackPower = 0, SpellPower = 0, Armor = 0;
  int64_t Versatility = 0, Unknown8 = 0, Absorb = 0;
  int64_t PowerType = 0, CurrentPower = 0, MaxPower = 0, PowerCost = 0;
  double PositionX = 0, PositionY = 0;
  int64_t UIMapID = 0;
  double Facing = 0;
  int64_t Level = 0;
};

// Damage fields.
struct Hit {
  int64_t Amount = 0;
  int64_t BaseAmount = 0;  // written when the suffix row has BaseAmount
  int64_t Overkill = -1;
  int64_t School = 1;
  int64_t Resisted = 0, Blocked = 0, Absorbed = 0;
  bool Critical = false, Glancing = false, Crushing = false;
  std::optional<bool> OffHand;  // a trailing off-hand flag, when allowed
  std::string Scope = "ST";     // the scope tag, where the layout takes one
};

// Heal fields.
struct Heal {
  int64_t Total = 0;  // written when the suffix row has HealedToHP
  int64_t Amount = 0, Overheal = 0, Absorbed = 0;
  bool Critical = false;
};

class Writer {
 public:
  // `blocks`: write the advanced block where a suffix carries it. With a
  // layout whose `Advanced` is 0, a written block has the size of the
  // built-in layout of the same name (a log with advanced logging off).
  explicit Writer(layout::Layout lay, bool blocks = true);

  const layout::Layout& Layout() const { return lay_; }
  // Params of the block written, 0 when none.
  int64_t BlockWidth() const { return block_; }

  // The timestamp text of `t` in the layout's form: "7/28/2024
  // 14:36:49.528-4" with year and zone, "7/28 14:36:49.528" without.
  std::string Stamp(const base::Time& t) const;
  // A line of `params` (written as given) at time `t`.
  std::string Line(const base::Time& t, const std::vector<std::string>& params) const;

  // Params of a unit (4), a spell (3) and a block (the layout's width).
  static void AddUnit(std::vector<std::string>* p, const Unit& u);
  static void AddSpell(std::vector<std::string>* p, const Spell& s);
  void AddBlock(std::vector<std::string>* p, const Block& b) const;

  // A standard event prefix + suffix: units, the spell when the prefix has
  // three fields, the block when the suffix carries it, then `fields`
  // (written as given).
  std::string Standard(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                       const Spell& spell, const Block& block,
                       const std::vector<std::string>& fields) const;

  // Events of the standard families. `name` is the whole event name
  // ("SPELL_DAMAGE", "SWING_DAMAGE_LANDED", "SPELL_PERIODIC_HEAL", ...).
  std::string Damage(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                     const Spell& spell, const Block& block, const Hit& hit) const;
  std::string Healing(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                      const Spell& spell, const Block& block, const Heal& heal) const;
  // "_MISSED": miss type, off-hand flag, and the amounts when given.
  std::string Missed(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                     const Spell& spell, std::string_view missType,
                     std::optional<int64_t> amount = std::nullopt, bool critical = false) const;
  std::string Energize(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                       const Spell& spell, const Block& block, int64_t amount, int64_t over,
                       int64_t powerType, int64_t maxPower) const;
  // "_AURA_APPLIED", "_AURA_REMOVED", "_AURA_REFRESH", "_AURA_BROKEN" with
  // an optional amount; "_AURA_APPLIED_DOSE"/"_AURA_REMOVED_DOSE" take
  // `stacks` as their amount.
  std::string Aura(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                   const Spell& spell, std::string_view auraType,
                   std::optional<int64_t> amount = std::nullopt) const;
  // "_CAST_START", "_CAST_SUCCESS" (with the block), "_CAST_FAILED" (with
  // `failed`), "_SUMMON", "_CREATE", "_RESURRECT", "_INSTAKILL" and the
  // other suffixes of no or few fields: `fields` after the prefix.
  std::string Cast(const base::Time& t, std::string_view name, const Unit& src, const Unit& dst,
                   const Spell& spell, const Block& block,
                   const std::vector<std::string>& fields = {}) const;
  // "_INTERRUPT", "_DISPEL", "_STOLEN", "_DISPEL_FAILED",
  // "_AURA_BROKEN_SPELL": the second spell, and the aura type when given.
  std::string SpellOnSpell(const base::Time& t, std::string_view name, const Unit& src,
                           const Unit& dst, const Spell& spell, const Spell& extra,
                           std::string_view auraType = {}) const;

  // Special events.
  std::string Header(const base::Time& t, int64_t version, bool advanced, std::string_view build,
                     int64_t projectID) const;
  std::string Death(const base::Time& t, std::string_view name, const Unit& dst,
                    bool unconscious = false) const;  // UNIT_DIED, PARTY_KILL...
  std::string PartyKill(const base::Time& t, const Unit& src, const Unit& dst) const;
  // SPELL_ABSORBED of a melee swing (no `spell`) or of a spell attack.
  std::string Absorbed(const base::Time& t, const Unit& src, const Unit& dst,
                       const std::optional<Spell>& spell, const Unit& caster, const Spell& shield,
                       int64_t amount, std::optional<int64_t> total, bool critical) const;
  std::string Environmental(const base::Time& t, const Unit& dst, const Block& block,
                            std::string_view type, const Hit& hit) const;
  std::string EncounterStart(const base::Time& t, int64_t id, std::string_view name,
                             int64_t difficulty, int64_t size, int64_t instance) const;
  std::string EncounterEnd(const base::Time& t, int64_t id, std::string_view name,
                           int64_t difficulty, int64_t size, bool kill, int64_t fightMS) const;
  std::string ZoneChange(const base::Time& t, int64_t id, std::string_view name,
                         int64_t difficulty) const;
  std::string MapChange(const base::Time& t, int64_t id, std::string_view name, double maxX,
                        double minX, double maxY, double minY) const;
  // COMBATANT_INFO placed by the layout's combatant description; params the
  // description does not name are 0.
  std::string CombatantInfo(const base::Time& t, std::string_view guid, int64_t faction,
                            int64_t specID, std::string_view talents, std::string_view pvp,
                            std::string_view gear, std::string_view auras, int64_t statBase) const;
  // Any event of the specials table: `params` after the name, as given.
  std::string Special(const base::Time& t, std::string_view name,
                      const std::vector<std::string>& params) const;

  // A quoted text as the game writes names: "Name" (quotes inside escaped),
  // or nil for an empty text.
  static std::string Quoted(std::string_view s);

 private:
  layout::Layout lay_;
  int64_t block_ = 0;
};

// Options of a generated log.
struct RaidOptions {
  uint64_t Seed = 1;
  // At least this many bytes: generation stops after the pull or encounter
  // that passes it (an encounter is some 5 to 12 MB).
  int64_t Bytes = 8 << 20;
  layout::Layout Layout = layout::RetailV22();
  bool Blocks = true;  // advanced logging on
  // The first player is the logging player's own (flags 0x511, not 0x514).
  bool OwnFirst = false;
  base::Time Start = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, -300);
};

// Figures of a generated log, for tests that check what came out.
struct RaidStats {
  int64_t Lines = 0;
  int64_t Encounters = 0;  // ENCOUNTER_START lines (each has its END)
  int64_t Kills = 0;
  int64_t Pulls = 0;          // trash pulls
  int64_t Deaths = 0;         // UNIT_DIED lines
  int64_t Combatants = 0;     // COMBATANT_INFO lines
  int64_t Environmental = 0;  // ENVIRONMENTAL_DAMAGE lines
};

// A raid night: a header, zone and map changes, trash pulls and boss
// encounters (start, COMBATANT_INFO of every player, end), with spell,
// periodic and swing damage, heals, absorbs, auras and doses, casts,
// interrupts, dispels, energizes, deaths, pets and summons. Lines end in
// "\n"; the same options give the same bytes.
std::string RaidNight(const RaidOptions& options, RaidStats* stats = nullptr);

}  // namespace qv::logwriter
