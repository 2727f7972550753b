/*
 * Exercises the decoder for the log events that do not share the common field layout: deaths,
 * absorbs, environmental damage, encounters, zones, matches and combatant snapshots. The tests
 * join shared text fragments into whole log lines, decode each under a chosen layout and check the
 * resulting `Event`. One table covers lines that must decode, with a lambda per row for the
 * fields; a second covers lines or layouts that must end in a parse error with an exact message.
 * Two more tests cover a zero-filled advanced block and a layout that does not describe
 * COMBATANT_INFO. The fragments have fixed field counts, so changing one shifts the width of each
 * line built from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/eventfix/rows.h"

namespace qv::event {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Eight fields, four for the source and four for the destination. With the event name in front
// they make 9, the base of the width sums below.
const std::string kUnits =
    "Creature-0-1-2-3-4-0000000001,\"Boss\",0x10a48,0x0,"
    "Player-1-00000001,\"Priest-Realm\",0x512,0x0";
const std::string kCaster = "Player-2-00000002,\"Disc-Realm\",0x514,0x1";
const std::string kShield = "17,\"Power Word: Shield\",0x2";
const std::string kAttack = "459627,\"Tank Buster\",0x1";
// Nineteen fields. The literal breaks inside a number, and the two pieces join to 2.50, so neither
// half may be edited alone.
const std::string kBlock19 =
    "Player-1-00000001,0000000000000000,4000,5000,1,2,3,4,5,6,0,7,8,9,1.25,2."
    "50,2406,0.5000,80";
// Seventeen fields: the wider block without its 4 and 5. The values after that gap sit two places
// earlier, so 6 moves from index 9 to index 7.
const std::string kBlock17 =
    "Player-1-00000001,0000000000000000,4000,5000,1,2,3,6,0,7,8,9,1.25,2.50,"
    "2406,0.5000,80";
// The stamp for the v22 rows carries a year and a suffix after the milliseconds; the other one has
// neither. Both end in the two spaces that part the stamp from the event name, so a line is built
// by plain appending.
const std::string k22 = "5/11/2025 20:15:32.123-4  ";
const std::string k16 = "5/11 20:15:32.123  ";
constexpr auto decode = &eventfix::DecodeLine;
// Builds a value that is present. An absent one is tested through its `OK` member instead, so
// `some(0)` and a missing field are different results.
constexpr auto some = &eventfix::Some;
constexpr auto flag = &eventfix::Flag;

// A COMBATANT_INFO line of 34 params: each stat param holds 100 plus its
// index; the groups stand where `groups` puts them (index to text).
std::string combatantLine(const std::string& stamp,
                          std::vector<std::pair<int, std::string>> groups) {
  // Params that neither the loop nor a group sets stay "0", so the line has 34 fields whatever the
  // caller passes. Index 0 is the event name and counts as one of them.
  std::vector<std::string> p(34, "0");
  p[0] = "COMBATANT_INFO";
  p[1] = "Player-1-00000001";
  p[2] = "1";
  // Fills 3 to 24 with 103 to 124, so an expected stat value tells which field it was read from:
  // 111 can only come from index 11.
  for (int i = 3; i < 25; i++) p[static_cast<size_t>(i)] = std::to_string(100 + i);
  // Runs after the stat fill so that a group can replace a stat: the v16 row puts "70" at index
  // 24, where "124" stood. The index is not checked and must be below 34.
  for (auto& [index, text] : groups) p[static_cast<size_t>(index)] = text;
  std::string line = stamp;
  // No comma goes before the first param, because the stamp already ends in its own separator.
  for (size_t i = 0; i < p.size(); i++) line += (i ? "," : "") + p[i];
  return line;
}

// One full item, one with id 0 and item level 0, and one with an id but item level 0. All three
// must show up as gear, yet only the first may count towards the item level.
const char* kGear = "[(100,200,(),(1,2),()),(0,0,(),(),()),(300,0)]";
// A flat list, not a list of groups: it must give one aura, from Player-1 with spell 123, and the
// third value must not start another.
const char* kAuras = "[Player-1,123,Player-2]";

using eventfix::Row;
void runRows(const std::vector<Row>& rows) { eventfix::RunRows(rows, false); }
// Spot-checks both units of `kUnits`: flags must be parsed as hexadecimal, and the quotes around a
// name must be gone.
void expectUnits(const Event& ev) {
  EXPECT_EQ(ev.Source.GUID, "Creature-0-1-2-3-4-0000000001");
  EXPECT_EQ(ev.Source.Flags, 0x10a48u);
  EXPECT_EQ(ev.Dest.Name, "Priest-Realm");
}

// Used for both absorb shapes, since the caster and the shield must land in the same two members
// whether or not an attack spell precedes them.
void expectShield(const Event& ev) {
  // `Text::Static` interns into a store that lives until the process ends, so the expected texts
  // need no owner here.
  EXPECT_EQ(ev.ExtraUnit,
            (Unit{Text::Static("Player-2-00000002"), Text::Static("Disc-Realm"), 0x514, 1}));
  EXPECT_EQ(ev.ExtraSpell, (event::Spell{17, Text::Static("Power Word: Shield"), 2}));
}

TEST(Special, EveryEventAtEveryWidth) {
  const layout::Layout v22 = layout::RetailV22(), v16 = layout::RetailV16();
  const layout::Layout classic = layout::ClassicWiki();
  // A row holds a name, the layout, the line, the expected kind and the checks. Where a name gives
  // a number, it is the field count including the event name: "death 10" is 1 + 8 units + 1 flag.
  std::vector<Row> rows = {
      {"death 10", v22, k22 + "UNIT_DIED," + kUnits + ",1", Kind::kDeath,
       [](const Event& ev) {
         expectUnits(ev);
         // The trailing field is the flag. The rows below expect 0 and nil alike to give a present
         // false, while the 9-field classic line, which lacks the field, must leave `OK` false.
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"death 9 (classic)", classic, k16 + "UNIT_DIED," + kUnits, Kind::kDeath,
       [](const Event& ev) { EXPECT_FALSE(ev.Critical.OK); }},
      {"destroyed", v16, k16 + "UNIT_DESTROYED," + kUnits + ",0", Kind::kDeath,
       [](const Event& ev) { EXPECT_EQ(ev.Critical, flag(false)); }},
      {"dissipates", v22, k22 + "UNIT_DISSIPATES," + kUnits + ",nil", Kind::kDeath,
       [](const Event& ev) { EXPECT_EQ(ev.Critical, flag(false)); }},
      {"party kill", v22, k22 + "PARTY_KILL," + kUnits + ",0", Kind::kPartyKill,
       [](const Event& ev) { expectUnits(ev); }},
      {"absorbed 19 (a swing)", v22,
       k22 + "SPELL_ABSORBED," + kUnits + "," + kCaster + "," + kShield + ",3564,26885,1",
       Kind::kAbsorbed,
       [](const Event& ev) {
         expectUnits(ev);
         // The width decides the shape: 1 + 8 units + 4 caster + 3 shield + 3 values = 19 leaves
         // no room for an attack spell, so the spell stays empty.
         EXPECT_EQ(ev.Spell, event::Spell{});
         expectShield(ev);
         EXPECT_EQ(ev.Amount, some(3564));
         EXPECT_EQ(ev.Total, some(26885));
         EXPECT_EQ(ev.Critical, flag(true));
         // A plain absorb is expected to leave the raw line empty, unlike the support form further
         // down, which must keep it.
         EXPECT_TRUE(ev.Raw.empty());
       }},
      {"absorbed 22 (a spell)", v16,
       k16 + "SPELL_ABSORBED," + kUnits + "," + kAttack + "," + kCaster + "," + kShield +
           ",800,900,nil",
       Kind::kAbsorbed,
       [](const Event& ev) {
         // Three attack fields come before the caster here, which makes 19 + 3 = 22. Reading this
         // line as the shorter shape would take 459627 for the caster's GUID.
         EXPECT_EQ(ev.Spell, (event::Spell{459627, Text::Static("Tank Buster"), 1}));
         expectShield(ev);
         EXPECT_EQ(ev.Amount, some(800));
         EXPECT_EQ(ev.Total, some(900));
         EXPECT_EQ(ev.Critical, flag(false));
       }},
      {"absorbed 18 (classic)", classic,
       k16 + "SPELL_ABSORBED," + kUnits + "," + kCaster + "," + kShield + ",70,1", Kind::kAbsorbed,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(70));
         // Classic writes one value before the flag, not two, giving 18 fields. The 1 after 70
         // must therefore become the flag and not a total.
         EXPECT_FALSE(ev.Total.OK);
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"absorbed 21 (classic)", classic,
       k16 + "SPELL_ABSORBED," + kUnits + "," + kAttack + "," + kCaster + "," + kShield + ",70,nil",
       Kind::kAbsorbed, [](const Event& ev) { EXPECT_EQ(ev.Spell.ID, 459627); }},
      {"absorbed support 20", v22,
       k22 + "SPELL_ABSORBED_SUPPORT," + kUnits + "," + kCaster + "," + kShield +
           ",3564,26885,1,Player-9-00000009",
       Kind::kAbsorbed,
       [](const Event& ev) {
         expectShield(ev);
         EXPECT_EQ(ev.Amount, some(3564));
         // The supporter is the last field, one more than the matching plain absorb: 19 + 1 = 20,
         // and 22 + 1 = 23 in the next row.
         EXPECT_EQ(ev.Supporter, "Player-9-00000009");
         EXPECT_FALSE(ev.Raw.empty());
       }},
      {"absorbed support 23", v22,
       k22 + "SPELL_ABSORBED_SUPPORT," + kUnits + "," + kAttack + "," + kCaster + "," + kShield +
           ",10,20,nil,Player-9-00000009",
       Kind::kAbsorbed,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell.ID, 459627);
         EXPECT_EQ(ev.Total, some(20));
         EXPECT_EQ(ev.Supporter, "Player-9-00000009");
       }},
      {"heal absorbed 21", v22,
       k22 + "SPELL_HEAL_ABSORBED," + kUnits + "," + kAttack + "," + kCaster +
           ",2061,\"Flash Heal\",0x2,500,9000",
       Kind::kHealAbsorbed,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell.Name, "Tank Buster");
         // The attack comes first, then the caster, then the absorbed heal, which goes to the
         // extra spell: 1 + 8 + 3 + 4 + 3 + 2 = 21 fields.
         EXPECT_EQ(ev.ExtraUnit.GUID, "Player-2-00000002");
         EXPECT_EQ(ev.ExtraSpell, (event::Spell{2061, Text::Static("Flash Heal"), 2}));
         EXPECT_EQ(ev.Amount, some(500));
         EXPECT_EQ(ev.Total, some(9000));
       }},
      {"environmental 39", v22,
       k22 + "ENVIRONMENTAL_DAMAGE," + kUnits + "," + kBlock19 +
           ",Lava,900,850,-1,4,0,0,0,nil,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.EnvType, "Lava");
         // The line carries no spell, so one is made up: id -1, the environmental type as its
         // name, and the school taken from the damage fields, here 4.
         EXPECT_EQ(ev.Spell, (event::Spell{-1, Text::Static("Lava"), 4}));
         EXPECT_TRUE(ev.Adv->OK);
         EXPECT_EQ(ev.Adv->CurrentHP, 4000);
         // Only the 19-field block holds this 4; the field count is 1 + 8 + 19 + 1 type + 10
         // damage = 39.
         EXPECT_EQ(ev.Adv->Versatility, 4);
         EXPECT_EQ(ev.Amount, some(900));
         EXPECT_EQ(ev.BaseAmount, some(850));
         EXPECT_EQ(ev.School, some(4));
         // An overkill of -1 must not change the effective amount, which stays 900 rather than
         // becoming 901.
         EXPECT_EQ(ev.Effective(), 900);
       }},
      {"environmental 37", v16,
       k16 + "ENVIRONMENTAL_DAMAGE," + kUnits + "," + kBlock17 +
           ",Drowning,900,850,-1,1,0,0,0,nil,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell, (event::Spell{-1, Text::Static("Drowning"), 1}));
         // Proves the narrower block is read by its own positions: index 7 holds 6 here, but 4 in
         // the 19-field block.
         EXPECT_EQ(ev.Adv->Absorb, 6);
         EXPECT_EQ(ev.Amount, some(900));
       }},
      {"environmental 36 (classic, nine damage fields)", classic,
       k16 + "ENVIRONMENTAL_DAMAGE," + kUnits + "," + kBlock17 +
           ",FALLING,900,-1,1,0,0,0,nil,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         // The line says FALLING; the decoder is expected to bring the type to the same
         // capitalisation as the other rows.
         EXPECT_EQ(ev.Spell.Name, "Falling");
         EXPECT_EQ(ev.Amount, some(900));
         EXPECT_EQ(ev.Overkill, some(-1));
         // With nine damage fields there is no base amount, so the -1 right after 900 must be read
         // as overkill: 1 + 8 + 17 + 1 + 9 = 36 fields.
         EXPECT_FALSE(ev.BaseAmount.OK);
       }},
      {"encounter start", v22,
       k22 + "ENCOUNTER_START,3009,\"Vexie and the Geargrinders\",16,20,2769",
       Kind::kEncounterStart,
       [](const Event& ev) {
         // A failed ASSERT returns from this lambda only, which is enough to keep the dereference
         // below from running on null. It also requires the lambda to return void.
         ASSERT_NE(ev.Encounter, nullptr);
         EXPECT_EQ(*ev.Encounter,
                   (event::Encounter{3009, Text::Static("Vexie and the Geargrinders"), 16, 20, 2769,
                                     false}));
       }},
      {"encounter end 6, a kill", v16, k16 + "ENCOUNTER_END,3009,\"Vexie\",16,20,1",
       Kind::kEncounterEnd,
       [](const Event& ev) {
         ASSERT_NE(ev.Encounter, nullptr);
         EXPECT_TRUE(ev.Encounter->Kill);
         // An end line names no instance, so the member keeps its zero.
         EXPECT_EQ(ev.Encounter->InstanceID, 0);
       }},
      {"encounter end 7, a wipe", v22, k22 + "ENCOUNTER_END,3009,nil,16,20,0,312000",
       Kind::kEncounterEnd,
       [](const Event& ev) {
         ASSERT_NE(ev.Encounter, nullptr);
         EXPECT_FALSE(ev.Encounter->Kill);
         // An unquoted nil stands for a missing name and must become an empty text, not the
         // letters "nil".
         EXPECT_TRUE(ev.Encounter->Name.empty());
       }},
      {"zone change", v22, k22 + "ZONE_CHANGE,2769,\"Liberation of Undermine\",16",
       Kind::kZoneChange,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         EXPECT_EQ(ev.Zone->ID, 2769);
         EXPECT_EQ(ev.Zone->Name, "Liberation of Undermine");
         EXPECT_EQ(ev.Zone->Difficulty, 16);
       }},
      {"map change", v16,
       k16 + "MAP_CHANGE,85,\"Orgrimmar\",2486.666748,1327.083252,-3506.354004,"
             "-5245.729004",
       Kind::kMapChange,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         EXPECT_EQ(ev.Zone->ID, 85);
         // The bounds come maximum first on each axis, and -3506 is the larger of the two Y
         // values. The comparison is exact, so parsing must reach the same double as the literal.
         EXPECT_EQ(ev.Zone->MaxX, 2486.666748);
         EXPECT_EQ(ev.Zone->MinX, 1327.083252);
         EXPECT_EQ(ev.Zone->MaxY, -3506.354004);
         EXPECT_EQ(ev.Zone->MinY, -5245.729004);
       }},
      {"challenge mode start", v22, k22 + "CHALLENGE_MODE_START,\"The Rookery\",2648,499,12,[9,10]",
       Kind::kChallengeModeStart,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         // The name comes before the id here, the reverse of ZONE_CHANGE.
         EXPECT_EQ(ev.Zone->Name, "The Rookery");
         EXPECT_EQ(ev.Zone->ID, 2648);
         // The key level 12 has no member of its own and is carried in `Amount`; the end event
         // does the same and puts its success field in `Critical`.
         EXPECT_EQ(ev.Amount, some(12));
       }},
      {"challenge mode end", v16, k16 + "CHALLENGE_MODE_END,2648,1,12,1843000",
       Kind::kChallengeModeEnd,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         EXPECT_EQ(ev.Zone->ID, 2648);
         EXPECT_EQ(ev.Critical, flag(true));
         EXPECT_EQ(ev.Amount, some(12));
       }},
      {"enchant applied", v22,
       k22 + "ENCHANT_APPLIED," + kUnits + ",\"Crystalline Radiance\",222000,\"Staff\"",
       Kind::kEnchant,
       [](const Event& ev) {
         expectUnits(ev);
         // The line gives only the enchant's name, so id and school stay 0.
         EXPECT_EQ(ev.Spell, (event::Spell{0, Text::Static("Crystalline Radiance"), 0}));
         EXPECT_EQ(ev.ItemID, some(222000));
         EXPECT_EQ(ev.ItemName, "Staff");
       }},
      {"enchant removed", v16, k16 + "ENCHANT_REMOVED," + kUnits + ",nil,222000,nil",
       Kind::kEnchant, [](const Event& ev) { EXPECT_TRUE(ev.ItemName.empty()); }},
      {"emote", v22, k22 + "EMOTE,Creature-0-1,\"Boss\",Player-1,nil,\"%s laughs\"", Kind::kEmote,
       [](const Event& ev) {
         // EMOTE writes a GUID and a name per unit and no flags, so it cannot be read with the
         // eight-field unit reader; the flags are expected to be 0.
         EXPECT_EQ(ev.Source, (Unit{Text::Static("Creature-0-1"), Text::Static("Boss"), 0, 0}));
         EXPECT_EQ(ev.Dest, (Unit{Text::Static("Player-1"), Text(), 0, 0}));
       }},
      {"arena match start", v22, k22 + "ARENA_MATCH_START,1672,33,3v3,1", Kind::kArenaMatchStart,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         EXPECT_EQ(ev.Zone->ID, 1672);
         EXPECT_EQ(ev.Amount, some(33));
         // The match type is carried in `ItemName` and the season in `Amount`, so code that reads
         // these members must look at the event kind first.
         EXPECT_EQ(ev.ItemName, "3v3");
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"arena match end", v22, k22 + "ARENA_MATCH_END,0,185,1500,1480", Kind::kArenaMatchEnd,
       [](const Event& ev) {
         // The 0 is a real value and must be present, not treated as a missing field.
         EXPECT_EQ(ev.Amount, some(0));
         EXPECT_EQ(ev.Total, some(185));
       }},
      {"stagger clear", v22, k22 + "STAGGER_CLEAR,Player-1-00000001,1234.5", Kind::kStaggerClear,
       [](const Event& ev) {
         EXPECT_EQ(ev.Source.GUID, "Player-1-00000001");
         // The fraction is dropped: 1234.5 becomes 1234.
         EXPECT_EQ(ev.Amount, some(1234));
       }},
      {"stagger prevented", v22, k22 + "STAGGER_PREVENTED,Player-1-00000001,115069,99",
       Kind::kStaggerPrevented,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell.ID, 115069);
         EXPECT_EQ(ev.Amount, some(99));
       }},
      {"world marker placed", v22, k22 + "WORLD_MARKER_PLACED,2769,3,1.5,2.5", Kind::kWorldMarker,
       [](const Event& ev) {
         ASSERT_NE(ev.Zone, nullptr);
         EXPECT_EQ(ev.Zone->ID, 2769);
         EXPECT_EQ(ev.Amount, some(3));
         // Both marker events share one kind, so `Critical` tells them apart: true for placed,
         // false for removed.
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"world marker removed", v22, k22 + "WORLD_MARKER_REMOVED,3", Kind::kWorldMarker,
       [](const Event& ev) {
         // A removal names only the marker, so no zone is created and callers must test the
         // pointer.
         EXPECT_EQ(ev.Zone, nullptr);
         EXPECT_EQ(ev.Amount, some(3));
         EXPECT_EQ(ev.Critical, flag(false));
       }},
      {"combatant info (retail-v22)", v22,
       combatantLine(k22, {{25, "262"},
                           {26, "[(94858,123631,1),(94860,117457,1)]"},
                           {27, "(0,204336,353115,356736)"},
                           {28, kGear},
                           {29, kAuras}}),
       Kind::kCombatantInfo,
       [](const Event& ev) {
         ASSERT_NE(ev.Combatant, nullptr);
         const event::Combatant& c = *ev.Combatant;
         EXPECT_EQ(c.GUID, "Player-1-00000001");
         EXPECT_EQ(ev.Source.GUID, "Player-1-00000001");
         EXPECT_EQ(c.Faction, 1);
         EXPECT_EQ(c.SpecID, 262);
         EXPECT_EQ(c.Stats.size(), 15u);
         // 103 is 100 + 3, so strength is read from index 3; the checks below pin indices 11, 21
         // and 24 the same way.
         EXPECT_EQ(c.Stats.at("strength"), 103);
         EXPECT_EQ(c.Stats.at("crit"), 111);
         EXPECT_EQ(c.Stats.at("versatility"), 121);
         EXPECT_EQ(c.Stats.at("armor"), 124);
         EXPECT_THAT(c.Talents, IsEmpty());  // not spell ids in this layout
         EXPECT_TRUE(c.Borrowed.empty());
         // The leading 0 is kept, so the list has four entries as written.
         EXPECT_THAT(c.PvPTalents, ElementsAre(0, 204336, 353115, 356736));
         ASSERT_EQ(c.Gear.size(), 3u);
         EXPECT_EQ(c.Gear[0], (Item{100, 200, {}, {1, 2}, {}}));
         EXPECT_EQ(c.ItemLevel, 200);  // id 0 and item level 0 do not count
         ASSERT_EQ(c.Auras.size(), 1u);
         EXPECT_EQ(c.Auras[0].SourceGUID, "Player-1");
         EXPECT_EQ(c.Auras[0].SpellID, 123);
       }},
      {"combatant info (retail-v16)", v16,
       combatantLine(k16, {{24, "70"},
                           {25, "(22590,22591,22592)"},
                           {26, "(0,0,0,0)"},
                           {27, "[(5,7)]"},
                           {28, "[(10,300),(11,301)]"},
                           {29, "[]"}}),
       Kind::kCombatantInfo,
       [](const Event& ev) {
         ASSERT_NE(ev.Combatant, nullptr);
         const event::Combatant& c = *ev.Combatant;
         EXPECT_EQ(c.SpecID, 70);
         // This layout has the stat one field earlier than v22, at index 10 rather than 11. Armor
         // likewise moves from 24 to 23, which frees 24 for the spec id.
         EXPECT_EQ(c.Stats.at("crit"), 110);
         EXPECT_EQ(c.Stats.at("armor"), 123);
         EXPECT_THAT(c.Talents, ElementsAre(22590, 22591, 22592));
         // This group is kept as its text, brackets included, and is not parsed into numbers.
         EXPECT_EQ(c.Borrowed, "[(5,7)]");
         EXPECT_EQ(c.ItemLevel, 300);  // (300 + 301) / 2, truncated
         EXPECT_THAT(c.Auras, IsEmpty());
       }},
  };
  runRows(rows);
}

TEST(Special, ErrorMessages) {
  auto withWidths = [](layout::Layout lay, const char* name, std::vector<int64_t> widths) {
    // Replaces the widths listed for one event, so a row can give its line an odd length that the
    // layout lists and still expect a later check to refuse it.
    lay.Specials.Mutable()[name] = layout::Special{std::move(widths)};
    return lay;
  };
  layout::Layout v22 = layout::RetailV22();
  layout::Layout noBlock = withWidths(layout::RetailV22(), "ENVIRONMENTAL_DAMAGE", {9});
  // Without a block the type would follow the units directly, so a line of 1 + 8 = 9 fields ends
  // just where the type should be. A nonzero block size would call for the block first and so not
  // reach this message.
  noBlock.Advanced = 0;
  layout::Layout farGear = layout::RetailV22();
  // The line has 34 fields, so the last valid index is 33. The line is sound in this case and the
  // layout is at fault.
  farGear.Combatant.GearIndex = 40;
  layout::Layout farStat = layout::RetailV22();
  // A stat index past the end has a message of its own, which names the stat as well as the field.
  farStat.Combatant.StatIndex.Mutable()["strength"] = 50;
  const std::string combatant = combatantLine(k22, {});
  layout::Layout tiny = withWidths(layout::RetailV22(), "COMBATANT_INFO", {2});
  tiny.Combatant.Params = 2;
  // The indices set here all point at field 1, which a two-field line does have. The expected
  // error names field 2, where `combatantLine` puts the faction, so that fixed position must be
  // checked too.
  tiny.Combatant.SpecIndex = tiny.Combatant.TalentIndex = tiny.Combatant.PvPTalentIndex = 1;
  tiny.Combatant.GearIndex = tiny.Combatant.AuraIndex = 1;
  // With no stats left, a stat index past the end cannot raise its own message ahead of the one
  // wanted.
  tiny.Combatant.StatIndex = layout::Table<int64_t>();
  struct ErrRow {
    const char* name;
    layout::Layout lay;
    std::string line;
    // Counts in the messages may be of a part of the line. The 21-field support absorb reports 20,
    // as its supporter is taken off first; the 35-field environmental line reports 35 - 1 - 8 - 19
    // - 1 = 6 damage fields.
    std::string message;
    // Whether the error comes after the units were decoded. The minimum width is checked before
    // them, the shape and block sizes after, and the combatant rows leave the source empty.
    bool unitsRead;
  } rows[] = {
      {"below the decoder's minimum", withWidths(v22, "SPELL_HEAL_ABSORBED", {19}),
       k22 + "SPELL_HEAL_ABSORBED," + kUnits + "," + kAttack + "," + kCaster +
           ",2061,\"Flash Heal\",0x2",
       "SPELL_HEAL_ABSORBED has 19 fields, the decoder reads 20", false},
      {"absorb of neither shape", withWidths(v22, "SPELL_ABSORBED", {20}),
       k22 + "SPELL_ABSORBED," + kUnits + "," + kCaster + "," + kShield + ",1,2,3,4",
       "SPELL_ABSORBED has 20 fields, which matches neither shape", true},
      {"support absorb of neither shape", withWidths(v22, "SPELL_ABSORBED_SUPPORT", {21}),
       k22 + "SPELL_ABSORBED_SUPPORT," + kUnits + "," + kCaster + "," + kShield +
           ",1,2,3,4,Player-9",
       "SPELL_ABSORBED has 20 fields, which matches neither shape", true},
      {"environmental without room for the block", withWidths(v22, "ENVIRONMENTAL_DAMAGE", {20}),
       k22 + "ENVIRONMENTAL_DAMAGE," + kUnits + ",a,b,c,d,e,f,g,h,i,j,k",
       "ENVIRONMENTAL_DAMAGE has 20 fields, too few for the advanced block", true},
      {"environmental without a type", noBlock, k22 + "ENVIRONMENTAL_DAMAGE," + kUnits,
       "ENVIRONMENTAL_DAMAGE has 9 fields, too few for the environmental type", true},
      {"environmental with too few damage fields", withWidths(v22, "ENVIRONMENTAL_DAMAGE", {35}),
       k22 + "ENVIRONMENTAL_DAMAGE," + kUnits + "," + kBlock19 + ",Lava,1,2,3,4,5,6",
       "ENVIRONMENTAL_DAMAGE has 6 damage fields, layout \"retail-v22\" wants "
       "10",
       true},
      {"combatant of another count", withWidths(v22, "COMBATANT_INFO", {30}),
       k22 + "COMBATANT_INFO,Player-1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
             "0,0,0,0,0,0,0,0",
       "COMBATANT_INFO has 30 fields, layout \"retail-v22\" wants 34", false},
      {"combatant group index past the line", farGear, combatant,
       "COMBATANT_INFO has 34 fields, layout \"retail-v22\" indexes field 40", false},
      {"combatant description of two params", tiny, k22 + "COMBATANT_INFO,Player-1",
       "COMBATANT_INFO has 2 fields, layout \"retail-v22\" indexes field 2", false},
      {"combatant stat index past the line", farStat, combatant,
       "COMBATANT_INFO has 34 fields, layout \"retail-v22\" reads strength "
       "from field 50",
       false},
  };
  for (const ErrRow& row : rows) {
    SCOPED_TRACE(row.name);
    Event ev = decode(row.lay, row.line);
    // A bad line still yields an event: the failure is carried in its kind and message.
    EXPECT_EQ(ev.Kind, Kind::kParseError);
    EXPECT_EQ(ev.Error, row.message);
    // The raw text must survive an error; it is compared with what the lexer keeps for the same
    // line.
    EXPECT_EQ(ev.Raw, lexer::Line::FromText(row.line).Raw);
    EXPECT_EQ(ev.Source.GUID.empty(), !row.unitsRead);
    // No partly filled combatant may be left behind, even when the fault lies in a late index.
    EXPECT_EQ(ev.Combatant, nullptr);
  }
}

// With advanced logging off the game still writes the block, zero-filled,
// and the layout's width still counts it: the type and the damage are read
// after it.
TEST(Special, EnvironmentalDamageOfAnAdvancedOffLog) {
  std::optional<layout::Layout> off =
      layout::Lookup(layout::Header{.Version = 22, .Advanced = false, .ProjectID = 1});
  // Must be fatal, since the optional is dereferenced below.
  ASSERT_TRUE(off.has_value());
  // Nineteen fields, as many as `kBlock19`. Were the block skipped by content and not by width,
  // the type would be looked for at the first zero.
  const std::string zeros =
      "0000000000000000,0000000000000000,0,0,0,0,0,0,0,0,0,0,0,0,0.00,0.00,0,0."
      "0000,0";
  Event ev = decode(*off, k22 + "ENVIRONMENTAL_DAMAGE," + kUnits + "," + zeros +
                              ",Lava,900,850,-1,4,0,0,0,nil,nil,nil");
  // Stops here on a parse error and prints its message, before the checks below read the block
  // pointer.
  ASSERT_EQ(ev.Kind, Kind::kDamage) << ev.Error;
  EXPECT_EQ(ev.EnvType, "Lava");
  EXPECT_EQ(ev.Spell.School, 4);
  EXPECT_EQ(ev.Amount, some(900));
  EXPECT_EQ(ev.BaseAmount, some(850));
  // The block object exists, but a zero-filled one must not pass for real data; readers have to
  // test `OK` and not just the pointer.
  EXPECT_FALSE(ev.Adv->OK);
}

TEST(Special, CombatantInfoWithoutADescription) {
  layout::Layout lay = layout::RetailV22();
  // An empty description means the layout does not know the event. That is expected to give an
  // unknown event with its raw line kept, not a parse error as in the rows with wrong indices.
  lay.Combatant = layout::Combatant{};
  Event ev = decode(lay, combatantLine(k22, {}));
  EXPECT_EQ(ev.Kind, Kind::kUnknown);
  EXPECT_FALSE(ev.Raw.empty());
  EXPECT_EQ(ev.Combatant, nullptr);
}

}  // namespace
}  // namespace qv::event
