// The three layouts built into the engine: retail-v22, retail-v16 and
// classic-wiki. Each is built once, on first use, and only read afterwards;
// the functions below hand out copies that share its tables.
//
// Widths of a prefix/suffix event: prefix params + 9 unit params + the
// advanced block (when the suffix carries it) + the suffix's params, with
// the longer forms each suffix flag allows (see layout.cpp).
#include <mutex>
#include <utility>

#include "logs/engine/layout/internal.h"

namespace qv::layout {
namespace {

Table<int64_t> basePrefixes() {
  return {{"SWING", 0}, {"RANGE", 3}, {"SPELL_PERIODIC", 3}, {"SPELL_BUILDING", 3}, {"SPELL", 3}};
}

// The damage row of retail-v22: a base amount and a trailing scope tag.
// Both retail layouts read DAMAGE_SHIELD and DAMAGE_SPLIT (thorns and
// shared damage) as DAMAGE + "_SHIELD" and DAMAGE + "_SPLIT" with this row,
// and a missed thorns hit as DAMAGE_SHIELD + "_MISSED".
constexpr Suffix kTaggedDamage{.Params = 10, .Advanced = true, .BaseAmount = true, .Tag = true};

void addDamageShield(Table<int64_t>::Map* prefixes, Table<Suffix>::Map* suffixes) {
  prefixes->insert({{"DAMAGE", 3}, {"DAMAGE_SHIELD", 3}});
  suffixes->insert({{"_SHIELD", kTaggedDamage}, {"_SPLIT", kTaggedDamage}});
}

// The stat indexes of COMBATANT_INFO up to version 21 (retail-v16 and the
// 33-param form).
Table<int64_t> statsV16() {
  return {{"strength", 3}, {"agility", 4},      {"stamina", 5}, {"intellect", 6},
          {"dodge", 7},    {"parry", 8},        {"block", 9},   {"crit", 10},
          {"speed", 13},   {"lifesteal", 14},   {"haste", 15},  {"avoidance", 18},
          {"mastery", 19}, {"versatility", 20}, {"armor", 23}};
}

// Suffix shapes shared by retail-v16 and classic-wiki (classic-wiki differs
// in the damage, heal and missed rows).
Table<Suffix>::Map commonSuffixes() {
  return {
      {"_ENERGIZE", {.Params = 4, .Advanced = true}},
      {"_DRAIN", {.Params = 4, .Advanced = true}},
      {"_LEECH", {.Params = 4, .Advanced = true}},
      {"_AURA_APPLIED", {.Params = 1}},
      {"_AURA_REMOVED", {.Params = 1}},
      {"_AURA_REFRESH", {.Params = 1}},
      {"_AURA_BROKEN", {.Params = 1}},
      {"_AURA_APPLIED_DOSE", {.Params = 2}},
      {"_AURA_REMOVED_DOSE", {.Params = 2}},
      {"_AURA_BROKEN_SPELL", {.Params = 4}},
      {"_INTERRUPT", {.Params = 3}},
      {"_DISPEL_FAILED", {.Params = 3}},
      {"_DISPEL", {.Params = 4}},
      {"_STOLEN", {.Params = 4}},
      {"_CAST_START", {.Params = 0}},
      {"_CAST_SUCCESS", {.Params = 0, .Advanced = true}},
      {"_CAST_FAILED", {.Params = 1}},
      {"_SUMMON", {.Params = 0}},
      {"_CREATE", {.Params = 0}},
      {"_RESURRECT", {.Params = 0}},
      {"_INSTAKILL", {.Params = 1}},
      {"_EXTRA_ATTACKS", {.Params = 1}},
      {"_DURABILITY_DAMAGE", {.Params = 0}},
  };
}

Table<Special>::Map commonSpecials() {
  return {
      {"COMBAT_LOG_VERSION", {{8}}},
      {"ENCOUNTER_START", {{6}}},
      {"ZONE_CHANGE", {{4}}},
      {"MAP_CHANGE", {{7}}},
      {"ENCHANT_APPLIED", {{12}}},
      {"ENCHANT_REMOVED", {{12}}},
      {"EMOTE", {{6}}},
  };
}

// The retail specials shared by v16 and v22.
Table<Special>::Map retailSpecials() {
  Table<Special>::Map m = commonSpecials();
  m.insert({
      {"UNIT_DIED", {{10}}},
      {"UNIT_DESTROYED", {{10}}},
      {"UNIT_DISSIPATES", {{10}}},
      {"PARTY_KILL", {{10}}},
      {"SPELL_ABSORBED", {{19, 22}}},
      {"SPELL_HEAL_ABSORBED", {{21}}},
      {"CHALLENGE_MODE_START", {{6}}},
      {"CHALLENGE_MODE_END", {{5}}},
      {"COMBATANT_INFO", {{34}}},
  });
  return m;
}

Layout buildRetailV22() {
  Layout l;
  l.Name = "retail-v22";
  l.Version = 22;
  l.ProjectID = 0;
  l.Advanced = 19;
  l.StampYear = true;
  l.StampZone = true;
  Table<int64_t>::Map prefixes = basePrefixes().map();
  Table<Suffix>::Map suffixes = commonSuffixes();
  addDamageShield(&prefixes, &suffixes);
  prefixes.insert({{"SPELL_DAMAGE", 3},
                   {"SPELL_PERIODIC_DAMAGE", 3},
                   {"RANGE_DAMAGE", 3},
                   {"SWING_DAMAGE_LANDED", 3}});
  l.Prefixes = Table<int64_t>(std::move(prefixes));

  const Suffix damage = kTaggedDamage;
  for (const char* aura : {"_AURA_APPLIED", "_AURA_REMOVED", "_AURA_REFRESH", "_AURA_BROKEN"}) {
    suffixes[aura].AuraExtra = true;
  }
  suffixes.insert({
      {"_DAMAGE", damage},
      {"_DAMAGE_LANDED", damage},
      {"_HEAL", {.Params = 5, .Advanced = true, .HealedToHP = true}},
      {"_MISSED", {.Params = 2, .AbsorbExtra = 3, .Tag = true, .MissAmount = true}},
      {"_SUPPORT", {.Params = 11, .Advanced = true, .BaseAmount = true}},
      {"_HEAL_SUPPORT", {.Params = 6, .Advanced = true, .HealedToHP = true}},
      {"_EMPOWER_START", {.Params = 0}},
      {"_EMPOWER_END", {.Params = 1}},
      {"_EMPOWER_INTERRUPT", {.Params = 1}},
  });
  l.Suffixes = Table<Suffix>(std::move(suffixes));

  Table<Special>::Map specials = retailSpecials();
  specials["ENCOUNTER_END"] = {{6, 7}};
  specials["ENVIRONMENTAL_DAMAGE"] = {{39}};
  specials["COMBATANT_INFO"] = {{33, 34}};  // 33: see Combatant33
  specials.insert({
      {"SPELL_ABSORBED_SUPPORT", {{20, 23}}},
      {"ARENA_MATCH_START", {{5}}},
      {"ARENA_MATCH_END", {{5}}},
      {"STAGGER_CLEAR", {{3}}},
      {"STAGGER_PREVENTED", {{4}}},
      {"WORLD_MARKER_PLACED", {{5}}},
      {"WORLD_MARKER_REMOVED", {{2}}},
  });
  l.Specials = Table<Special>(std::move(specials));

  l.Combatant = {.Present = true,
                 .Params = 34,
                 .SpecIndex = 25,
                 .TalentIndex = 26,
                 .PvPTalentIndex = 27,
                 .BorrowIndex = 0,
                 .GearIndex = 28,
                 .AuraIndex = 29,
                 .StatIndex = {{"strength", 3},
                               {"agility", 4},
                               {"stamina", 5},
                               {"intellect", 6},
                               {"dodge", 7},
                               {"parry", 8},
                               {"block", 9},
                               {"crit", 11},
                               {"speed", 14},
                               {"lifesteal", 15},
                               {"haste", 16},
                               {"avoidance", 19},
                               {"mastery", 20},
                               {"versatility", 21},
                               {"armor", 24}},
                 .TalentsAreSpellIDs = false};
  l.Verified = true;
  l.WidthOverrides = {
      {"SWING_DAMAGE", {38}},
      {"SWING_DAMAGE_LANDED", {38}},
      {"SPELL_DAMAGE", {42}},
      {"SPELL_PERIODIC_DAMAGE", {42}},
      {"RANGE_DAMAGE", {42}},
      {"DAMAGE_SPLIT", {42}},
      {"DAMAGE_SHIELD", {42}},
      {"SPELL_MISSED", {15, 16, 18}},
      {"SPELL_PERIODIC_MISSED", {15, 18}},
      {"RANGE_MISSED", {14, 17}},
      {"SWING_MISSED", {11, 14}},
      {"DAMAGE_SHIELD_MISSED", {15, 16}},
      {"SPELL_AURA_BROKEN", {13}},
      {"SPELL_AURA_REFRESH", {13, 14}},
  };
  return l;
}

Layout buildRetailV16() {
  Layout l;
  l.Name = "retail-v16";
  l.Version = 16;
  l.ProjectID = 1;
  l.Advanced = 17;
  Table<int64_t>::Map prefixes = basePrefixes().map();
  const Suffix damage{.Params = 10, .Advanced = true, .BaseAmount = true};
  Table<Suffix>::Map suffixes = commonSuffixes();
  addDamageShield(&prefixes, &suffixes);
  l.Prefixes = Table<int64_t>(std::move(prefixes));
  suffixes.insert({
      {"_DAMAGE", damage},
      {"_DAMAGE_LANDED", damage},
      {"_HEAL", {.Params = 5, .Advanced = true, .HealedToHP = true}},
      {"_MISSED", {.Params = 2, .AbsorbExtra = 3}},
  });
  l.Suffixes = Table<Suffix>(std::move(suffixes));
  Table<Special>::Map specials = retailSpecials();
  specials["ENCOUNTER_END"] = {{6}};
  specials["ENVIRONMENTAL_DAMAGE"] = {{37}};
  l.Specials = Table<Special>(std::move(specials));
  l.Combatant = {.Present = true,
                 .Params = 34,
                 .SpecIndex = 24,
                 .TalentIndex = 25,
                 .PvPTalentIndex = 26,
                 .BorrowIndex = 27,
                 .GearIndex = 28,
                 .AuraIndex = 29,
                 .StatIndex = statsV16(),
                 .TalentsAreSpellIDs = true};
  l.Verified = true;
  return l;
}

Layout buildClassicWiki() {
  Layout l;
  l.Name = "classic-wiki";
  l.Advanced = 17;
  l.Prefixes = basePrefixes();
  const Suffix damage{.Params = 9, .Advanced = true, .OffHand = true};
  Table<Suffix>::Map suffixes = commonSuffixes();
  suffixes.insert({
      {"_DAMAGE", damage},
      {"_DAMAGE_LANDED", damage},
      {"_HEAL", {.Params = 4, .Advanced = true}},
      {"_MISSED", {.Params = 2, .AbsorbExtra = 2}},
  });
  l.Suffixes = Table<Suffix>(std::move(suffixes));
  Table<Special>::Map specials = commonSpecials();
  specials.insert({
      {"UNIT_DIED", {{9, 10}}},
      {"UNIT_DESTROYED", {{9, 10}}},
      {"UNIT_DISSIPATES", {{9, 10}}},
      {"PARTY_KILL", {{9, 10}}},
      {"SPELL_ABSORBED", {{18, 19, 21, 22}}},
      {"SPELL_HEAL_ABSORBED", {{20, 21}}},
      {"ENCOUNTER_END", {{6}}},
      {"ENVIRONMENTAL_DAMAGE", {{36, 37}}},
  });
  l.Specials = Table<Special>(std::move(specials));
  return l;
}

}  // namespace

const std::vector<Layout>& builtinLayouts() {
  // Never freed: read until the program ends, and nothing to give back then.
  static const std::vector<Layout>* const rows =
      new std::vector<Layout>{buildRetailV22(), buildRetailV16(), buildClassicWiki()};
  return *rows;
}

namespace {

// A built-in row as it is handed out, with its advanced block or without
// it, and its width cache, built the first time the row is asked for:
// most logs are read with one layout (an inferred one needs none), and
// building all six took longer than reading a short log.
struct Handed {
  Layout layout;
  std::once_flag cached;
};

}  // namespace

const Layout& handedOut(size_t i, bool advanced) {
  static Handed* const rows = [] {
    const std::vector<Layout>& built = builtinLayouts();
    // Never freed: a static that other statics' destructors may still use.
    Handed* out = new Handed[2 * built.size()];
    for (size_t k = 0; k < built.size(); ++k) {
      out[k].layout = built[k];
      out[k].layout.Advanced = 0;
      out[built.size() + k].layout = built[k];
    }
    return out;
  }();
  Handed& h = rows[(advanced ? builtinLayouts().size() : 0) + i];
  std::call_once(h.cached, [&] { h.layout.BuildWidthCache(); });
  return h.layout;
}

Combatant Combatant33() {
  return {.Present = true,
          .Params = 33,
          .SpecIndex = 24,
          .TalentIndex = 25,
          .PvPTalentIndex = 26,
          .BorrowIndex = 0,
          .GearIndex = 27,
          .AuraIndex = 28,
          .StatIndex = statsV16(),
          .TalentsAreSpellIDs = false};
}

const Combatant* Layout::CombatantFor(int64_t count) const {
  if (Combatant.Params == count) return &Combatant;
  if (count == 33 && Name == "retail-v22") {
    static const layout::Combatant short33 = Combatant33();
    return &short33;
  }
  return nullptr;
}

Layout RetailV22() { return handedOut(0, true); }
Layout RetailV16() { return handedOut(1, true); }
Layout ClassicWiki() { return builtinLayouts()[2]; }
std::vector<Layout> Rows() { return {RetailV22(), RetailV16(), ClassicWiki()}; }

}  // namespace qv::layout
