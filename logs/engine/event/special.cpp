// Special events: names outside the prefix/suffix scheme, each with a rule
// of its own over its params p[1..N-1] (p[0] is the name):
//
//   UNIT_DIED,guid,name,flags,raid,guid,name,flags,raid[,unconscious]
//   SPELL_ABSORBED,attacker(4),target(4)[,spell(3)],caster(4),shield(3),amount[,total],critical
//   ENVIRONMENTAL_DAMAGE,source(4),dest(4)[,advanced block],type,damage fields
//   ENCOUNTER_START,id,name,difficulty,size[,instance]
//   ENCOUNTER_END,id,name,difficulty,size[,kill]
//   COMBATANT_INFO,guid,faction,stats...,spec,(talents),(pvp),[borrowed,][gear],[auras]...
//
// and the zone, map, challenge-mode, enchant, emote, arena, stagger and
// world-marker lines of the table in specialRule.
#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "base/numbers.h"
#include "logs/engine/event/decoding.h"

namespace qv::event {
namespace {

// One special name with the rule that reads it. `min` counts every param including the name at
// p[0], so a rule that reads up to p(4) needs at least 5.
struct SpecialEntry {
  std::string_view name;
  SpecialRule rule;
  int64_t min;
};

// Each minimum must cover the highest index its rule reads without a check of its own:
// SPELL_HEAL_ABSORBED reads p(19), hence 20. Where 9 stands for an absorb or environmental line it
// covers only the name and the two units; readAbsorbed and readEnvironmental check the rest. Raise
// the minimum when a rule starts to read a further param unconditionally.
constexpr SpecialEntry kSpecials[] = {
    {"UNIT_DIED", SpecialRule::kDeath, 9},
    {"UNIT_DESTROYED", SpecialRule::kDeath, 9},
    {"UNIT_DISSIPATES", SpecialRule::kDeath, 9},
    {"PARTY_KILL", SpecialRule::kPartyKill, 9},
    {"SPELL_ABSORBED", SpecialRule::kAbsorbed, 9},
    {"SPELL_ABSORBED_SUPPORT", SpecialRule::kAbsorbedSupport, 9},
    {"SPELL_HEAL_ABSORBED", SpecialRule::kHealAbsorbed, 20},
    {"ENVIRONMENTAL_DAMAGE", SpecialRule::kEnvironmental, 9},
    {"ENCOUNTER_START", SpecialRule::kEncounterStart, 5},
    {"ENCOUNTER_END", SpecialRule::kEncounterEnd, 5},
    {"ZONE_CHANGE", SpecialRule::kZoneChange, 3},
    {"MAP_CHANGE", SpecialRule::kMapChange, 3},
    {"CHALLENGE_MODE_START", SpecialRule::kChallengeModeStart, 5},
    {"CHALLENGE_MODE_END", SpecialRule::kChallengeModeEnd, 4},
    {"ENCHANT_APPLIED", SpecialRule::kEnchant, 12},
    {"ENCHANT_REMOVED", SpecialRule::kEnchant, 12},
    {"EMOTE", SpecialRule::kEmote, 5},
    {"COMBATANT_INFO", SpecialRule::kCombatantInfo, 2},
    {"ARENA_MATCH_START", SpecialRule::kArenaMatchStart, 5},
    {"ARENA_MATCH_END", SpecialRule::kArenaMatchEnd, 5},
    {"STAGGER_CLEAR", SpecialRule::kStaggerClear, 3},
    {"STAGGER_PREVENTED", SpecialRule::kStaggerPrevented, 4},
    {"WORLD_MARKER_PLACED", SpecialRule::kWorldMarkerPlaced, 5},
    {"WORLD_MARKER_REMOVED", SpecialRule::kWorldMarkerRemoved, 2},
};

OptBool flagOf(bool v) { return {v, true}; }

}  // namespace

// Finds the rule by exact, case-sensitive name. `minParams` is written on both paths and so must
// not be null; an unknown name gives kNone and 0, which turns off the count check in
// decodeSpecial.
SpecialRule specialRule(std::string_view name, int64_t* minParams) {
  for (const SpecialEntry& e : kSpecials) {
    if (e.name == name) {
      *minParams = e.min;
      return e.rule;
    }
  }
  *minParams = 0;
  return SpecialRule::kNone;
}

// Fills `ev` by the route's rule. The count check comes first because the cases index params
// directly; only optional trailing params are tested again inside a case. Several event fields are
// shared between kinds, so what Amount, Total, Critical or ItemName holds depends on ev.Kind.
void Decoding::decodeSpecial(const Decoder::Route& route) {
  const int64_t count = static_cast<int64_t>(n());
  if (route.minParams > 0 && count < route.minParams) {
    fail(base::Sprintf("%s has %d fields, the decoder reads %d", ev.Name.view(), count,
                       route.minParams));
    return;
  }
  switch (route.special) {
    case SpecialRule::kDeath:
      ev.Kind = Kind::kDeath;
      readUnits();
      // The tenth param is optional. Critical carries the unconscious flag here and stays unset
      // when the line ends after the units.
      if (n() >= 10) ev.Critical = boolOf(p(9));
      break;
    case SpecialRule::kPartyKill:
      ev.Kind = Kind::kPartyKill;
      readUnits();
      break;
    case SpecialRule::kAbsorbed:
      readAbsorbed(n());
      break;
    case SpecialRule::kAbsorbedSupport:
      // The supporter is one extra param at the end. Leaving it out of the count lets readAbsorbed
      // match its usual shapes: 20 params here are read as the 19-param form.
      readAbsorbed(n() - 1);
      ev.Supporter = intern(p(n() - 1));
      // The raw line is kept for this form even when decoding succeeds; the test avoids storing it
      // again if it is already set.
      if (ev.Raw.empty()) keepRaw();
      break;
    case SpecialRule::kHealAbsorbed:
      ev.Kind = Kind::kHealAbsorbed;
      readUnits();
      // After the units come the spell at 9 to 11, the extra unit at 12 to 15, the extra spell at
      // 16 to 18 and the amount at 19. A total at 20 is optional.
      ev.Spell = spellAt(9);
      ev.ExtraUnit = unitAt(12);
      ev.ExtraSpell = spellAt(16);
      ev.Amount = optInt(p(19));
      if (n() >= 21) ev.Total = optInt(p(20));
      break;
    case SpecialRule::kEnvironmental:
      readEnvironmental();
      break;
    case SpecialRule::kEncounterStart:
    case SpecialRule::kEncounterEnd: {
      auto* e = block().Make<event::Encounter>();
      e->ID = intOf(p(1));
      e->Name = name(p(2));
      e->Difficulty = intOf(p(3));
      e->Size = intOf(p(4));
      // Param 5 is optional and differs by event: an instance ID at the start, the kill flag at
      // the end. Only 1 counts as a kill, so "nil", which intOf reads as 0, does not.
      if (route.special == SpecialRule::kEncounterStart) {
        ev.Kind = Kind::kEncounterStart;
        if (n() >= 6) e->InstanceID = intOf(p(5));
      } else {
        ev.Kind = Kind::kEncounterEnd;
        if (n() >= 6) e->Kill = intOf(p(5)) == 1;
      }
      ev.Encounter = e;
      break;
    }
    case SpecialRule::kZoneChange: {
      ev.Kind = Kind::kZoneChange;
      auto* z = block().Make<event::Zone>();
      z->ID = intOf(p(1));
      z->Name = name(p(2));
      if (n() >= 4) z->Difficulty = intOf(p(3));
      ev.Zone = z;
      break;
    }
    case SpecialRule::kMapChange: {
      ev.Kind = Kind::kMapChange;
      auto* z = block().Make<event::Zone>();
      z->ID = intOf(p(1));
      z->Name = name(p(2));
      // The four bounds are read together or not at all, and the maximum comes before the minimum
      // on each axis.
      if (n() >= 7) {
        z->MaxX = floatOf(p(3));
        z->MinX = floatOf(p(4));
        z->MaxY = floatOf(p(5));
        z->MinY = floatOf(p(6));
      }
      ev.Zone = z;
      break;
    }
    case SpecialRule::kChallengeModeStart: {
      ev.Kind = Kind::kChallengeModeStart;
      auto* z = block().Make<event::Zone>();
      // The name comes before the ID here, the reverse of ZONE_CHANGE.
      z->Name = name(p(1));
      z->ID = intOf(p(2));
      ev.Zone = z;
      ev.Amount = optInt(p(4));
      break;
    }
    case SpecialRule::kChallengeModeEnd: {
      ev.Kind = Kind::kChallengeModeEnd;
      auto* z = block().Make<event::Zone>();
      z->ID = intOf(p(1));
      ev.Zone = z;
      ev.Critical = flagOf(intOf(p(2)) == 1);
      ev.Amount = optInt(p(3));
      break;
    }
    case SpecialRule::kEnchant:
      ev.Kind = Kind::kEnchant;
      readUnits();
      // The line gives the enchant only by name, so the spell's ID and school are 0.
      ev.Spell = event::Spell{0, name(p(9)), 0};
      ev.ItemID = optInt(p(10));
      ev.ItemName = name(p(11));
      break;
    case SpecialRule::kEmote:
      ev.Kind = Kind::kEmote;
      // An emote carries only a GUID and a name per unit, without flags, so readUnits, which
      // expects four params each, does not fit.
      ev.Source = Unit{intern(p(1)), name(p(2))};
      ev.Dest = Unit{intern(p(3)), name(p(4))};
      break;
    case SpecialRule::kCombatantInfo:
      readCombatant();
      break;
    case SpecialRule::kArenaMatchStart: {
      ev.Kind = Kind::kArenaMatchStart;
      auto* z = block().Make<event::Zone>();
      z->ID = intOf(p(1));
      ev.Zone = z;
      ev.Amount = optInt(p(2));
      ev.ItemName = name(p(3));
      ev.Critical = flagOf(intOf(p(4)) == 1);
      break;
    }
    case SpecialRule::kArenaMatchEnd:
      ev.Kind = Kind::kArenaMatchEnd;
      ev.Amount = optInt(p(1));
      ev.Total = optInt(p(2));
      break;
    case SpecialRule::kStaggerClear:
      ev.Kind = Kind::kStaggerClear;
      ev.Source = Unit{intern(p(1))};
      ev.Amount = optInt(p(2));
      break;
    case SpecialRule::kStaggerPrevented:
      ev.Kind = Kind::kStaggerPrevented;
      ev.Source = Unit{intern(p(1))};
      ev.Spell = event::Spell{intOf(p(2))};
      ev.Amount = optInt(p(3));
      break;
    case SpecialRule::kWorldMarkerPlaced: {
      // Placing and removing share one kind, and Critical tells them apart: true for placed, false
      // for removed. Amount is param 2 here but param 1 on removal, because only the placed form
      // starts with a zone ID.
      ev.Kind = Kind::kWorldMarker;
      auto* z = block().Make<event::Zone>();
      z->ID = intOf(p(1));
      ev.Zone = z;
      ev.Amount = optInt(p(2));
      ev.Critical = flagOf(true);
      break;
    }
    case SpecialRule::kWorldMarkerRemoved:
      ev.Kind = Kind::kWorldMarker;
      ev.Amount = optInt(p(1));
      ev.Critical = flagOf(false);
      break;
    default:  // a special name without a rule (an inferred layout's)
      ev.Kind = Kind::kUnknown;
      keepRaw();
      break;
  }
}

// Tells the shapes apart by `count` alone, which excludes any supporter param. The name, two
// units, caster, shield, amount and critical flag make 1+8+4+3+1+1 = 18; a total adds 1 and the
// attacker's spell adds 3, giving 19, 21 and 22. A count of 20 fits none of these and fails.
void Decoding::readAbsorbed(size_t count) {
  ev.Kind = Kind::kAbsorbed;
  readUnits();
  size_t i;
  if (count == 18 || count == 19) {
    i = 9;
  } else if (count == 21 || count == 22) {
    ev.Spell = spellAt(9);
    i = 12;
  } else {
    fail(base::Sprintf("SPELL_ABSORBED has %d fields, which matches neither shape",
                       static_cast<int64_t>(count)));
    return;
  }
  // `i` is where the caster starts, and all later offsets hang on it. With 22 params i is 12:
  // caster 12 to 15, shield 16 to 18, amount 19, total 20, flag 21.
  ev.ExtraUnit = unitAt(i);
  ev.ExtraSpell = spellAt(i + 4);
  ev.Amount = optInt(p(i + 7));
  std::string_view flag;
  if (count == 19 || count == 22) {
    ev.Total = optInt(p(i + 8));
    flag = p(i + 9);
  } else {
    flag = p(i + 8);
  }
  ev.Critical = boolOf(flag);
}

// Reads the line as damage in three steps: find the index `t` of the environmental type, past an
// advanced block if there is one, make a synthetic spell from the type, then hand the rest to
// readDamage.
void Decoding::readEnvironmental() {
  ev.Kind = Kind::kDamage;
  readUnits();
  const layout::Layout& lay = dec.Layout();
  const int64_t count = static_cast<int64_t>(n());
  const int64_t a = lay.Advanced;
  int64_t t = 9;
  layout::Suffix row;
  if (const layout::Suffix* r = lay.Suffixes.Find("_DAMAGE")) row = *r;
  // Takes the larger of suffixNeeds and the row's own width, so a row that declares too few params
  // cannot lower the requirement. Without a _DAMAGE row the default one is used.
  const int64_t wants = std::max(suffixNeeds("_DAMAGE", row), row.Params);
  // With advanced logging off the game still writes the block, zero-filled,
  // and the layout's width for this event still counts it: such a line is
  // read around the block, whose params are not decoded.
  const int64_t skipped = lay.BuiltinBlock();
  // The 10 stands for the name, eight unit params and the type. With a block of 17 and 10 damage
  // fields wanted, 37 params leave 37-10-17 = 10, so the type is at 26; a shorter line keeps it at
  // 9.
  if (a <= 0 && skipped > 0 && count - 10 - skipped >= wants) t = 9 + skipped;
  if (a > 0) {
    // Room is needed for the block and the type after it: with a block of 17, at least 27 params.
    if (count < a + 10) {
      fail(base::Sprintf("ENVIRONMENTAL_DAMAGE has %d fields, too few for the advanced block",
                         count));
      return;
    }
    readAdvanced(9, static_cast<size_t>(a));
    t = 9 + a;
  }
  // Catches a line that stops after the units: 9 params pass the table's minimum, yet index 9 is
  // already past the end.
  if (t >= count) {
    fail(
        base::Sprintf("ENVIRONMENTAL_DAMAGE has %d fields, too few for the "
                      "environmental type",
                      count));
    return;
  }
  std::string_view type = p(static_cast<size_t>(t));
  // EnvType keeps the text as the line has it, while the spell's name takes the fixed spelling
  // from environmentalSpell.
  ev.EnvType = intern(type);
  ev.Spell = environmentalSpell(type, &store);

  const int64_t d = count - t - 1;
  if (d < wants) {
    fail(base::Sprintf("ENVIRONMENTAL_DAMAGE has %d damage fields, layout %q wants %d", d, lay.Name,
                       wants));
    return;
  }
  // The span views the line's own params, starting just after the type; the width check above must
  // come first, as it keeps the span long enough for the row.
  readDamage(std::span<const std::string_view>(line.Params.data() + t + 1, static_cast<size_t>(d)),
             row);
}

// Picks the layout's description for this param count, checks every index it holds against the
// line, and only then builds the record. An index added to the description needs a check here
// before it is read.
void Decoding::readCombatant() {
  const layout::Layout& lay = dec.Layout();
  const int64_t count = static_cast<int64_t>(n());
  // A layout that does not describe this event makes the line unknown, with its text kept, rather
  // than a parse error.
  if (!lay.Combatant.Present) {
    ev.Kind = Kind::kUnknown;
    keepRaw();
    return;
  }
  const layout::Combatant* found = lay.CombatantFor(count);
  if (found == nullptr) {
    fail(base::Sprintf("COMBATANT_INFO has %d fields, layout %q wants %d", count, lay.Name,
                       lay.Combatant.Params));
    return;
  }
  const layout::Combatant& c = *found;
  // Params 1 and 2 are always read; a description of fewer params (from a
  // damaged saved layout) is refused as an index past the line.
  if (count < 3) {
    fail(base::Sprintf("COMBATANT_INFO has %d fields, layout %q indexes field %d", count, lay.Name,
                       int64_t{2}));
    return;
  }
  for (int64_t index : {c.SpecIndex, c.TalentIndex, c.PvPTalentIndex, c.GearIndex, c.AuraIndex}) {
    // Index 0 is the event name, so a real field starts at 1.
    if (index < 1 || index >= count) {
      fail(base::Sprintf("COMBATANT_INFO has %d fields, layout %q indexes field %d", count,
                         lay.Name, index));
      return;
    }
  }
  // Unlike the others this index may be 0, which means the layout has no such field.
  if (c.BorrowIndex < 0 || c.BorrowIndex >= count) {
    fail(base::Sprintf("COMBATANT_INFO has %d fields, layout %q indexes field %d", count, lay.Name,
                       c.BorrowIndex));
    return;
  }
  for (const auto& [stat, index] : c.StatIndex) {
    if (index < 1 || index >= count) {
      fail(base::Sprintf("COMBATANT_INFO has %d fields, layout %q reads %s from field %d", count,
                         lay.Name, stat, index));
      return;
    }
  }
  // Made only after all checks have passed, so a refused line never gets a half-filled record.
  auto* info = block().Make<event::Combatant>();
  for (const auto& [stat, index] : c.StatIndex) {
    info->Stats.emplace(stat, intOf(p(static_cast<size_t>(index))));
  }
  auto at = [&](int64_t index) { return p(static_cast<size_t>(index)); };
  ev.Kind = Kind::kCombatantInfo;
  info->GUID = intern(p(1));
  info->Faction = intOf(p(2));
  info->SpecID = intOf(at(c.SpecIndex));
  info->PvPTalents = intList(at(c.PvPTalentIndex));
  info->Gear = gearList(at(c.GearIndex));
  info->Auras = auraList(at(c.AuraIndex), &store);
  // The talents are read only if the layout says they are spell IDs; otherwise the list stays
  // empty.
  if (c.TalentsAreSpellIDs) info->Talents = intList(at(c.TalentIndex));
  if (c.BorrowIndex > 0) info->Borrowed = intern(at(c.BorrowIndex));
  int64_t sum = 0, items = 0;
  // Averages the gear that is really worn: an empty slot (ID 0) or an item without a level counts
  // neither in the sum nor in the divisor. Levels 200, 0 and 300 give 500/2 = 250, and the
  // division drops any fraction.
  for (const Item& item : info->Gear) {
    if (item.ID != 0 && item.ItemLevel > 0) {
      // Levels come from the line's text and may be as large as 64 bits allow, so a plain sum
      // could overflow.
      sum = base::SatAdd(sum, item.ItemLevel);
      items++;
    }
  }
  // With no counted item the level is 0, which also avoids dividing by zero.
  info->ItemLevel = items > 0 ? sum / items : 0;
  ev.Source = Unit{info->GUID};
  ev.Combatant = info;
}

}  // namespace qv::event
