/*
 * Decodes lines built from shared text pieces and compares the resulting events field by field,
 * under several layouts. The constants supply stamps, units, a spell and advanced blocks; a test
 * joins them in field order, and for a name the layout knows the number of fields must be one of
 * the allowed widths. The two table tests hand their rows to runRows, while the others call decode
 * and check the event themselves. A row's lambda checks what belongs to its suffix;
 * expectUnitsAndSpell and expectBlock repeat the values of the constants, so the constants and
 * those two helpers must change together.
 */
#include "logs/engine/event/decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/eventfix/rows.h"

namespace qv::event {
namespace {

// Hand-written pieces of lines. The source is a mage, the target a boss.
const std::string kUnits =
    "Player-1-00000001,\"Mage-Realm\",0x511,0x0,"
    "Creature-0-1-2-3-4-0000000001,\"Boss, the Big\",0x10a48,0x2";
// Three prefix fields: together with the event name and the eight unit fields they fill indexes 0
// to 11, so a block or a suffix that follows starts at index 12.
const std::string kSpell = "133,\"Fireball\",0x4";
// The advanced block: 19 fields (retail-v22) and 17 (retail-v16).
const std::string kBlock19 =
    "Player-1-00000001,0000000000000000,9000,10000,11,12,13,14,15,16,0,17,18,"
    "19,"
    "10.50,-20.25,2406,3.1416,80";
// The longer block without its values 14 and 15, so 16 comes right after 13. The values 11 to 19
// all differ, which makes a reader that is off by a field show up as a wrong number.
const std::string kBlock17 =
    "Player-1-00000001,0000000000000000,9000,10000,11,12,13,16,0,17,18,19,"
    "10.50,-20.25,2406,3.1416,80";
// A stamp with year and zone; two blanks part it from the event name. Its zone of -4 hours is the
// offset of -240 minutes that the first row expects.
const std::string k22 = "5/11/2025 20:15:32.123-4  ";
const std::string k16 = "5/11 20:15:32.123  ";

constexpr auto decode = &eventfix::DecodeLine;
void expectUnitsAndSpell(const Event& ev) {
  // Whole units are compared, so a wrong flag or raid value fails just as a wrong name does. Flags
  // are written in hex and must come out as numbers.
  EXPECT_EQ(ev.Source,
            (Unit{Text::Static("Player-1-00000001"), Text::Static("Mage-Realm"), 0x511, 0}));
  // The quoted name holds a comma. If the line were split there, it would gain a field and
  // everything behind the name would be read one place early.
  EXPECT_EQ(ev.Dest, (Unit{Text::Static("Creature-0-1-2-3-4-0000000001"),
                           Text::Static("Boss, the Big"), 0x10a48, 2}));
  // The school is hex here, while the extra spells in the rows below write theirs in decimal, such
  // as 32; both forms have to give a plain number.
  EXPECT_EQ(ev.Spell, (event::Spell{133, Text::Static("Fireball"), 4}));
}

// Expects the values of kBlock19 when `nineteen` is set and those of kBlock17 otherwise. Use it
// only for lines built with one of these two, since it compares fixed numbers.
void expectBlock(const Event& ev, bool nineteen) {
  const Advanced& a = *ev.Adv;
  EXPECT_TRUE(a.OK);
  EXPECT_EQ(a.InfoGUID, "Player-1-00000001");
  EXPECT_EQ(a.OwnerGUID, "0000000000000000");
  EXPECT_EQ(a.CurrentHP, 9000);
  EXPECT_EQ(a.MaxHP, 10000);
  EXPECT_EQ(a.AttackPower, 11);
  EXPECT_EQ(a.SpellPower, 12);
  EXPECT_EQ(a.Armor, 13);
  // The 17-field block has no place for this field and the next, so they must stay 0 and the
  // fields behind them must move up: 16 is still the absorb, not the versatility.
  EXPECT_EQ(a.Versatility, nineteen ? 14 : 0);
  EXPECT_EQ(a.Unknown8, nineteen ? 15 : 0);
  EXPECT_EQ(a.Absorb, 16);
  EXPECT_EQ(a.PowerType, 0);
  EXPECT_EQ(a.CurrentPower, 17);
  EXPECT_EQ(a.MaxPower, 18);
  EXPECT_EQ(a.PowerCost, 19);
  EXPECT_EQ(a.PositionX, 10.5);
  EXPECT_EQ(a.PositionY, -20.25);
  EXPECT_EQ(a.UIMapID, 2406);
  // An exact comparison: it holds only if the text is parsed to the same nearest floating-point
  // value that the compiler picks for the literal 3.1416.
  EXPECT_EQ(a.Facing, 3.1416);
  EXPECT_EQ(a.Level, 80);
}

// `some` and `flag` give the wanted form of a field that carries an OK flag beside its value:
// some(22), for instance, must equal the pair {22, true} that Decode stores for a header's
// version.
constexpr auto some = &eventfix::Some;
constexpr auto flag = &eventfix::Flag;

using eventfix::Row;
// A row holds its name, the layout, the text of the line, the kind wanted and a callback with the
// checks of its own.
void runRows(const std::vector<Row>& rows) { eventfix::RunRows(rows, true); }
TEST(Standard, SuffixFamiliesRetailV22) {
  const layout::Layout v22 = layout::RetailV22();
  std::vector<Row> rows = {
      {"spell damage with scope tag", v22,
       k22 + "SPELL_DAMAGE," + kUnits + "," + kSpell + "," + kBlock19 +
           ",1000,900,-1,4,5,6,7,1,nil,nil,ST",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_TRUE(
             ev.Time.Equal(base::Time::FromCivil(2025, 5, 11, 20, 15, 32, 123'000'000, -240)));
         // The offset is checked apart from the instant, so the zone has to be kept in the time
         // and not just used up in working it out.
         EXPECT_EQ(ev.Time.OffsetMinutes(), -240);
         EXPECT_EQ(ev.Name, "SPELL_DAMAGE");
         expectUnitsAndSpell(ev);
         expectBlock(ev, true);
         // The line has 1 + 8 + 3 + 19 + 11 = 42 fields, so the suffix starts at index 31.
         // decodeStandard takes the last of its 11 fields, ST, as the scope and passes the other
         // ten to readDamage.
         EXPECT_EQ(ev.Amount, some(1000));
         EXPECT_EQ(ev.BaseAmount, some(900));
         EXPECT_EQ(ev.Overkill, some(-1));
         EXPECT_EQ(ev.School, some(4));
         EXPECT_EQ(ev.Resisted, some(5));
         EXPECT_EQ(ev.Blocked, some(6));
         EXPECT_EQ(ev.Absorbed, some(7));
         EXPECT_EQ(ev.Critical, flag(true));
         EXPECT_EQ(ev.Glancing, flag(false));
         EXPECT_EQ(ev.Crushing, flag(false));
         EXPECT_FALSE(ev.OffHand.OK);
         EXPECT_EQ(ev.Scope, "ST");
         // An overkill of -1 takes nothing off; subtracting it blindly would give 1001.
         EXPECT_EQ(ev.Effective(), 1000);
         EXPECT_TRUE(ev.Raw.empty());
       }},
      {"spell damage whose last field is an off-hand flag", v22,
       k22 + "SPELL_PERIODIC_DAMAGE," + kUnits + "," + kSpell + "," + kBlock19 +
           ",1000,900,300,4,0,0,0,nil,nil,nil,1",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Overkill, some(300));
         // The suffix again has 11 fields, but the last is neither ST nor AOE, so it is not cut
         // off as a tag. readDamage gets all 11 and finds the off-hand flag in the last.
         EXPECT_EQ(ev.OffHand, flag(true));
         EXPECT_TRUE(ev.Scope.empty());
         EXPECT_EQ(ev.Effective(), 700);
       }},
      {"damage whose overkill exceeds its amount deals nothing", v22,
       k22 + "SPELL_DAMAGE," + kUnits + "," + kSpell + "," + kBlock19 +
           ",300,300,500,4,0,0,0,nil,nil,nil,ST",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Overkill, some(500));
         // 300 less 500 would be -200; the effective amount stops at 0.
         EXPECT_EQ(ev.Effective(), 0);
       }},
      {"swing damage", v22,
       k22 + "SWING_DAMAGE," + kUnits + "," + kBlock19 + ",250,240,-1,1,0,0,0,nil,1,nil",
       Kind::kDamage,
       [](const Event& ev) {
         // SWING has no prefix fields, so spellAt is never called and the spell stays that of a
         // fresh event. The block then starts at index 9 and the suffix at 9 + 19 = 28.
         EXPECT_EQ(ev.Spell, event::Spell{});
         expectBlock(ev, true);
         EXPECT_EQ(ev.Amount, some(250));
         EXPECT_EQ(ev.BaseAmount, some(240));
         EXPECT_EQ(ev.Glancing, flag(true));
       }},
      {"damage shield", v22,
       k22 + "DAMAGE_SHIELD," + kUnits + "," + kSpell + "," + kBlock19 +
           ",50,50,-1,4,0,0,0,nil,nil,nil,AOE",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(50));
         EXPECT_EQ(ev.Scope, "AOE");
       }},
      {"damage split", v22,
       k22 + "DAMAGE_SPLIT," + kUnits + ",108446,\"Soul Link\",0x20," + kBlock19 +
           ",60,54,-1,32,0,0,0,nil,nil,nil,ST",
       Kind::kDamageSplit,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell.Name, "Soul Link");
         EXPECT_EQ(ev.Amount, some(60));
         // The kind decides what counts: the event keeps its amount of 60, yet a split adds
         // nothing to a sum of effective amounts.
         EXPECT_EQ(ev.Effective(), 0);
       }},
      {"swing damage landed", v22,
       k22 + "SWING_DAMAGE_LANDED," + kUnits + "," + kBlock19 + ",250,240,-1,1,0,0,0,nil,nil,nil",
       Kind::kDamageLanded,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(250));
         EXPECT_EQ(ev.Effective(), 0);
       }},
      {"support damage", v22,
       k22 + "SPELL_DAMAGE_SUPPORT," + kUnits + ",395152,\"Ebon Might\",0x48," + kBlock19 +
           ",80,70,-1,4,0,0,0,nil,nil,nil,Player-9-00000009",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell, (event::Spell{395152, Text::Static("Ebon Might"), 0x48}));
         // The support rule takes the last field as the supporter before it hands the ten others
         // to readDamage. Left in, the GUID would sit in the place where an eleventh field is read
         // as the off-hand flag.
         EXPECT_EQ(ev.Supporter, "Player-9-00000009");
         EXPECT_EQ(ev.Amount, some(80));
         EXPECT_EQ(ev.BaseAmount, some(70));
         EXPECT_EQ(ev.Critical, flag(false));
       }},
      {"heal", v22,
       k22 + "SPELL_HEAL," + kUnits + ",2061,\"Flash Heal\",0x2," + kBlock19 + ",500,400,150,20,1",
       Kind::kHeal,
       [](const Event& ev) {
         EXPECT_EQ(ev.Total, some(500));
         EXPECT_EQ(ev.Amount, some(400));
         EXPECT_EQ(ev.Overheal, some(150));
         EXPECT_EQ(ev.Absorbed, some(20));
         EXPECT_EQ(ev.Critical, flag(true));
         // Amount less overheal less absorbed: 400 - 150 - 20 = 230. The total of 500 has no part
         // in it.
         EXPECT_EQ(ev.Effective(), 230);
       }},
      {"heal support", v22,
       k22 + "SPELL_HEAL_SUPPORT," + kUnits + ",2061,\"Flash Heal\",0x2," + kBlock19 +
           ",500,400,0,0,nil,Player-9-00000009",
       Kind::kHeal,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(400));
         EXPECT_EQ(ev.Supporter, "Player-9-00000009");
       }},
      {"missed with tag", v22, k22 + "SPELL_MISSED," + kUnits + "," + kSpell + ",IMMUNE,nil,ST",
       Kind::kMissed,
       [](const Event& ev) {
         EXPECT_EQ(ev.MissType, "IMMUNE");
         EXPECT_EQ(ev.OffHand, flag(false));
         // Shows that the tag is cut off first. With ST still counted, the suffix would have three
         // fields and the missed rule would try to read the tag as an amount.
         EXPECT_FALSE(ev.Amount.OK);
         EXPECT_EQ(ev.Scope, "ST");
       }},
      {"missed absorb with amounts", v22,
       k22 + "SPELL_PERIODIC_MISSED," + kUnits + "," + kSpell + ",ABSORB,nil,357,356,1,AOE",
       Kind::kMissed,
       [](const Event& ev) {
         // Without the tag five fields are left, so the third is the amount, the fourth the base
         // amount and the fifth the critical flag. With four fields, the fourth would be the
         // critical flag instead.
         EXPECT_EQ(ev.Amount, some(357));
         EXPECT_EQ(ev.BaseAmount, some(356));
         EXPECT_EQ(ev.Critical, flag(true));
         EXPECT_EQ(ev.Scope, "AOE");
       }},
      {"swing missed", v22, k22 + "SWING_MISSED," + kUnits + ",PARRY,1", Kind::kMissed,
       [](const Event& ev) {
         EXPECT_EQ(ev.MissType, "PARRY");
         // The suffix is just the miss type and this flag, 11 fields in all: a swing miss must be
         // accepted without a scope tag.
         EXPECT_EQ(ev.OffHand, flag(true));
         EXPECT_EQ(ev.Spell, event::Spell{});
       }},
      {"energize", v22,
       k22 + "SPELL_ENERGIZE," + kUnits + "," + kSpell + "," + kBlock19 + ",25.0000,5.0000,3,100",
       Kind::kEnergize,
       [](const Event& ev) {
         // Power amounts may be written with a fraction, as 25.0000 here; the reader has to accept
         // that form and still give an integer.
         EXPECT_EQ(ev.Amount, some(25));
         EXPECT_EQ(ev.OverEnergize, some(5));
         EXPECT_EQ(ev.PowerType, some(3));
         EXPECT_EQ(ev.MaxPower, some(100));
         expectBlock(ev, true);
       }},
      {"drain", v22, k22 + "SPELL_DRAIN," + kUnits + "," + kSpell + "," + kBlock19 + ",10,0,0,100",
       Kind::kEnergize, [](const Event& ev) { EXPECT_EQ(ev.Amount, some(10)); }},
      {"aura applied", v22, k22 + "SPELL_AURA_APPLIED," + kUnits + "," + kSpell + ",DEBUFF",
       Kind::kAuraApplied,
       [](const Event& ev) {
         expectUnitsAndSpell(ev);
         EXPECT_EQ(ev.AuraType, "DEBUFF");
         EXPECT_FALSE(ev.Absorbed.OK);
         // Adv can be dereferenced although this line has no block, so callers must look at its OK
         // flag to learn whether a block was read.
         EXPECT_FALSE(ev.Adv->OK);
       }},
      {"aura applied with amount", v22,
       k22 + "SPELL_AURA_APPLIED," + kUnits + ",17,\"Power Word: Shield\",0x2,BUFF,40000",
       Kind::kAuraApplied, [](const Event& ev) { EXPECT_EQ(ev.Absorbed, some(40000)); }},
      {"aura removed with its extra fields", v22,
       k22 + "SPELL_AURA_REMOVED," + kUnits + "," + kSpell + ",BUFF,40000,1", Kind::kAuraRemoved,
       [](const Event& ev) { EXPECT_EQ(ev.Absorbed, some(40000)); }},
      {"aura refresh", v22, k22 + "SPELL_AURA_REFRESH," + kUnits + "," + kSpell + ",BUFF",
       Kind::kAuraRefresh, [](const Event& ev) { EXPECT_EQ(ev.AuraType, "BUFF"); }},
      {"aura broken", v22, k22 + "SPELL_AURA_BROKEN," + kUnits + "," + kSpell + ",DEBUFF",
       Kind::kAuraBroken, [](const Event& ev) { EXPECT_EQ(ev.AuraType, "DEBUFF"); }},
      {"aura broken by a spell", v22,
       k22 + "SPELL_AURA_BROKEN_SPELL," + kUnits + "," + kSpell + ",8092,\"Mind Blast\",32,DEBUFF",
       Kind::kAuraBroken,
       [](const Event& ev) {
         // The extra spell fills indexes 12 to 14, right behind the line's own spell, which leaves
         // the aura type as the fourth suffix field. The kind is the same as for
         // SPELL_AURA_BROKEN; the extra spell is what sets the two apart.
         EXPECT_EQ(ev.ExtraSpell, (event::Spell{8092, Text::Static("Mind Blast"), 32}));
         EXPECT_EQ(ev.AuraType, "DEBUFF");
       }},
      {"dose", v22, k22 + "SPELL_AURA_APPLIED_DOSE," + kUnits + "," + kSpell + ",DEBUFF,3",
       Kind::kAuraDose,
       [](const Event& ev) {
         // The second suffix field is a stack count here but an absorb amount in
         // SPELL_AURA_APPLIED. Only the suffix rule picked for the name decides which member it
         // goes to.
         EXPECT_EQ(ev.Stacks, some(3));
         EXPECT_EQ(ev.AuraType, "DEBUFF");
       }},
      {"dose removed", v22, k22 + "SPELL_AURA_REMOVED_DOSE," + kUnits + "," + kSpell + ",BUFF,2",
       Kind::kAuraDose, [](const Event& ev) { EXPECT_EQ(ev.Stacks, some(2)); }},
      {"cast start", v22, k22 + "SPELL_CAST_START," + kUnits + "," + kSpell, Kind::kCastStart,
       [](const Event& ev) { expectUnitsAndSpell(ev); }},
      {"cast success", v22, k22 + "SPELL_CAST_SUCCESS," + kUnits + "," + kSpell + "," + kBlock19,
       Kind::kCastSuccess, [](const Event& ev) { expectBlock(ev, true); }},
      {"cast failed", v22,
       k22 + "SPELL_CAST_FAILED," + kUnits + "," + kSpell + ",\"Not yet recovered\"",
       Kind::kCastFailed, [](const Event& ev) { EXPECT_EQ(ev.FailedType, "Not yet recovered"); }},
      {"interrupt", v22,
       k22 + "SPELL_INTERRUPT," + kUnits + ",1766,\"Kick\",0x1,27243,\"Seed of Corruption\",32",
       Kind::kInterrupt,
       [](const Event& ev) {
         // Spell is what the source used and comes from the prefix fields; ExtraSpell is the spell
         // that was stopped and comes from the suffix. Swapping them would still give a
         // well-formed event.
         EXPECT_EQ(ev.Spell.Name, "Kick");
         EXPECT_EQ(ev.ExtraSpell, (event::Spell{27243, Text::Static("Seed of Corruption"), 32}));
       }},
      {"dispel", v22, k22 + "SPELL_DISPEL," + kUnits + ",527,\"Purify\",0x2,8092,nil,2,DEBUFF",
       Kind::kDispel,
       [](const Event& ev) {
         // An unquoted nil in the place of a spell name gives an empty text, not the word "nil";
         // the id and the school around it are still read.
         EXPECT_EQ(ev.ExtraSpell, (event::Spell{8092, Text(), 2}));
         EXPECT_EQ(ev.AuraType, "DEBUFF");
       }},
      {"stolen", v22,
       k22 + "SPELL_STOLEN," + kUnits + ",30449,\"Spellsteal\",0x40,1459,\"AI\",64,BUFF",
       Kind::kDispel, [](const Event& ev) { EXPECT_EQ(ev.ExtraSpell.ID, 1459); }},
      {"dispel failed", v22,
       k22 + "SPELL_DISPEL_FAILED," + kUnits + ",527,\"Purify\",0x2,8092,\"Mind Blast\",32",
       Kind::kDispel,
       [](const Event& ev) {
         EXPECT_EQ(ev.ExtraSpell.ID, 8092);
         // SPELL_DISPEL_FAILED shares its kind with SPELL_DISPEL, but its line ends after the
         // extra spell. Code that counts dispels has to look at the event name or the aura type,
         // not at the kind alone.
         EXPECT_TRUE(ev.AuraType.empty());
       }},
      {"summon", v22, k22 + "SPELL_SUMMON," + kUnits + "," + kSpell, Kind::kSummon,
       [](const Event& ev) { expectUnitsAndSpell(ev); }},
      {"create", v22, k22 + "SPELL_CREATE," + kUnits + "," + kSpell, Kind::kCreate,
       [](const Event&) {}},
      {"resurrect", v22, k22 + "SPELL_RESURRECT," + kUnits + "," + kSpell, Kind::kResurrect,
       [](const Event&) {}},
      {"instakill", v22, k22 + "SPELL_INSTAKILL," + kUnits + "," + kSpell + ",0", Kind::kInstakill,
       [](const Event&) {}},
      {"extra attacks", v22, k22 + "SPELL_EXTRA_ATTACKS," + kUnits + "," + kSpell + ",2",
       Kind::kExtraAttacks, [](const Event& ev) { EXPECT_EQ(ev.Amount, some(2)); }},
      {"durability", v22, k22 + "SPELL_DURABILITY_DAMAGE," + kUnits + "," + kSpell,
       Kind::kDurability, [](const Event&) {}},
      {"empower start", v22, k22 + "SPELL_EMPOWER_START," + kUnits + "," + kSpell,
       Kind::kEmpowerStart, [](const Event&) {}},
      {"empower end", v22, k22 + "SPELL_EMPOWER_END," + kUnits + "," + kSpell + ",3",
       Kind::kEmpowerEnd, [](const Event& ev) { EXPECT_EQ(ev.Stacks, some(3)); }},
      {"empower interrupt", v22, k22 + "SPELL_EMPOWER_INTERRUPT," + kUnits + "," + kSpell + ",1",
       Kind::kEmpowerEnd, [](const Event& ev) { EXPECT_EQ(ev.Stacks, some(1)); }},
  };
  runRows(rows);
}

// The same suffix rules behind the shorter block: a suffix starts at index 12 + 17 = 29 after a
// spell and at 9 + 17 = 26 after a swing.
TEST(Standard, SuffixFamiliesRetailV16) {
  const layout::Layout v16 = layout::RetailV16();
  std::vector<Row> rows = {
      {"spell damage", v16,
       k16 + "SPELL_DAMAGE," + kUnits + "," + kSpell + "," + kBlock17 +
           ",1000,900,-1,4,5,6,7,1,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         // The line names neither year nor zone. The year has to come from the decoder's clock,
         // which Decode passes to ParseStamp along with the text.
         EXPECT_TRUE(ev.Time.Equal(base::Time::FromCivil(2025, 5, 11, 20, 15, 32, 123'000'000)));
         expectUnitsAndSpell(ev);
         expectBlock(ev, false);
         EXPECT_EQ(ev.Amount, some(1000));
         EXPECT_EQ(ev.BaseAmount, some(900));
         EXPECT_EQ(ev.Absorbed, some(7));
         EXPECT_EQ(ev.Crushing, flag(false));
         // These damage lines end with their ten suffix fields and no tag, so the scope must stay
         // empty.
         EXPECT_TRUE(ev.Scope.empty());
       }},
      {"swing damage", v16,
       k16 + "SWING_DAMAGE," + kUnits + "," + kBlock17 + ",250,240,-1,1,0,0,0,nil,nil,1",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(250));
         EXPECT_EQ(ev.Crushing, flag(true));
       }},
      {"swing damage landed", v16,
       k16 + "SWING_DAMAGE_LANDED," + kUnits + "," + kBlock17 + ",250,240,-1,1,0,0,0,nil,nil,nil",
       Kind::kDamageLanded, [](const Event& ev) { EXPECT_EQ(ev.BaseAmount, some(240)); }},
      {"range damage", v16,
       k16 + "RANGE_DAMAGE," + kUnits + ",75,\"Auto Shot\",0x1," + kBlock17 +
           ",300,300,-1,1,0,0,0,1,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Spell.Name, "Auto Shot");
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"heal", v16,
       k16 + "SPELL_PERIODIC_HEAL," + kUnits + ",774,\"Rejuvenation\",0x8," + kBlock17 +
           ",500,400,150,0,nil",
       Kind::kHeal,
       [](const Event& ev) {
         EXPECT_EQ(ev.Total, some(500));
         EXPECT_EQ(ev.Amount, some(400));
         EXPECT_EQ(ev.Overheal, some(150));
         EXPECT_EQ(ev.Critical, flag(false));
         expectBlock(ev, false);
       }},
      {"missed", v16, k16 + "SPELL_MISSED," + kUnits + "," + kSpell + ",DODGE,nil", Kind::kMissed,
       [](const Event& ev) { EXPECT_EQ(ev.MissType, "DODGE"); }},
      {"missed with amounts", v16,
       k16 + "SPELL_MISSED," + kUnits + "," + kSpell + ",ABSORB,nil,80,90,nil", Kind::kMissed,
       [](const Event& ev) {
         // No tag is cut off here, yet five fields are left just as in the tagged v22 row, so both
         // forms reach the same branch of the missed rule.
         EXPECT_EQ(ev.Amount, some(80));
         EXPECT_EQ(ev.BaseAmount, some(90));
         EXPECT_EQ(ev.Critical, flag(false));
       }},
      {"energize", v16,
       k16 + "SPELL_ENERGIZE," + kUnits + "," + kSpell + "," + kBlock17 + ",25,0,3,100",
       Kind::kEnergize, [](const Event& ev) { EXPECT_EQ(ev.MaxPower, some(100)); }},
      {"leech", v16, k16 + "SPELL_LEECH," + kUnits + "," + kSpell + "," + kBlock17 + ",7,0,0,100",
       Kind::kEnergize, [](const Event& ev) { EXPECT_EQ(ev.Amount, some(7)); }},
      {"aura applied with amount", v16,
       k16 + "SPELL_AURA_APPLIED," + kUnits + "," + kSpell + ",BUFF,123", Kind::kAuraApplied,
       [](const Event& ev) { EXPECT_EQ(ev.Absorbed, some(123)); }},
      {"dose", v16, k16 + "SPELL_AURA_APPLIED_DOSE," + kUnits + "," + kSpell + ",BUFF,4",
       Kind::kAuraDose, [](const Event& ev) { EXPECT_EQ(ev.Stacks, some(4)); }},
      {"cast success", v16, k16 + "SPELL_CAST_SUCCESS," + kUnits + "," + kSpell + "," + kBlock17,
       Kind::kCastSuccess, [](const Event& ev) { expectBlock(ev, false); }},
      {"interrupt", v16,
       k16 + "SPELL_INTERRUPT," + kUnits + ",1766,\"Kick\",0x1,116,\"Frostbolt\",16",
       Kind::kInterrupt, [](const Event& ev) { EXPECT_EQ(ev.ExtraSpell.Name, "Frostbolt"); }},
      {"dispel", v16,
       k16 + "SPELL_DISPEL," + kUnits + ",527,\"Purify\",0x2,8092,\"Mind Blast\",32,DEBUFF",
       Kind::kDispel, [](const Event& ev) { EXPECT_EQ(ev.AuraType, "DEBUFF"); }},
      {"summon", v16, k16 + "SPELL_SUMMON," + kUnits + "," + kSpell, Kind::kSummon,
       [](const Event& ev) { expectUnitsAndSpell(ev); }},
      {"swing missed", v16, k16 + "SWING_MISSED," + kUnits + ",MISS,nil", Kind::kMissed,
       [](const Event& ev) { EXPECT_EQ(ev.MissType, "MISS"); }},
  };
  runRows(rows);
}

// Decode looks first for an event name, then at the stamp, then at the width for that name, and
// last at whether the suffix has enough fields left. The first check that fails supplies the
// message, so a row must pass all the checks before the one it is after.
TEST(Decode, ErrorMessages) {
  // Declares one field for _HEAL, while the heal rule reads at least four. A line of 12 + 1 = 13
  // fields thus passes the width check and must be stopped by the next one, before readHeal would
  // index past the end.
  layout::Layout custom;
  custom.Name = "custom";
  custom.Prefixes = {{"SPELL", 3}};
  custom.Suffixes = {{"_HEAL", layout::Suffix{.Params = 1}}};
  struct ErrRow {
    const char* name;
    layout::Layout lay;
    std::string line;
    std::string message;
  } rows[] = {
      {"only a timestamp", layout::RetailV16(), k16, "empty line"},
      {"no params at all", layout::RetailV16(), "", "empty line"},
      {"count not allowed", layout::RetailV22(),
       k22 + "SWING_DAMAGE," + kUnits + "," + kBlock19 + ",250,240,-1,1,0,0,0,nil,nil",
       "SWING_DAMAGE has 37 fields, layout \"retail-v22\" allows [38]"},
      {"several counts allowed", layout::RetailV22(), k22 + "SPELL_MISSED," + kUnits + "," + kSpell,
       "SPELL_MISSED has 12 fields, layout \"retail-v22\" allows [15 16 18]"},
      {"special count not allowed", layout::RetailV22(), k22 + "UNIT_DIED," + kUnits,
       "UNIT_DIED has 9 fields, layout \"retail-v22\" allows [10]"},
      {"a width that leaves too few fields", custom,
       k16 + "SPELL_HEAL," + kUnits + "," + kSpell + ",5",
       "SPELL_HEAL has 13 fields, layout \"custom\" leaves 1 for a _HEAL that "
       "reads 4"},
      {"bad timestamp", layout::RetailV22(), "garbage  SPELL_CAST_START," + kUnits + "," + kSpell,
       "layout: timestamp \"garbage\" has no date and time"},
      {"header with a bad timestamp", layout::RetailV22(),
       "5/11/2025  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1",
       "layout: timestamp \"5/11/2025\" has no date and time"},
  };
  for (const ErrRow& row : rows) {
    SCOPED_TRACE(row.name);
    Event ev = decode(row.lay, row.line);
    EXPECT_EQ(ev.Kind, Kind::kParseError);
    // The whole text is compared, so the field counts, the quoted layout name and the order of the
    // allowed widths are all fixed by these rows.
    EXPECT_EQ(ev.Error, row.message);
    // Compared with the lexer's own raw text of the same input, since that is what a failed line
    // has to keep.
    EXPECT_EQ(ev.Raw, lexer::Line::FromText(row.line).Raw);
    EXPECT_EQ(ev.Source, Unit{});  // no units are read before the checks
  }
}

TEST(Decode, Header) {
  Event ev = decode(layout::RetailV22(), k22 +
                                             "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_"
                                             "VERSION,11.1.0,PROJECT_ID,1");
  EXPECT_EQ(ev.Kind, Kind::kHeader);
  // A header has no members of its own in Event and borrows others: Amount holds the version,
  // Critical the advanced flag, ItemName the build and Total the project id. They mean this only
  // under kHeader.
  EXPECT_EQ(ev.Amount, some(22));
  EXPECT_EQ(ev.Critical, flag(true));
  EXPECT_EQ(ev.ItemName, "11.1.0");
  EXPECT_EQ(ev.Total, some(1));
  // The raw text includes the stamp and both blanks after it, not just the fields.
  EXPECT_EQ(ev.Raw,
            "5/11/2025 20:15:32.123-4  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,"
            "BUILD_VERSION,11.1.0,PROJECT_ID,1");
  Event bare = decode(layout::RetailV16(), k16 + "COMBAT_LOG_VERSION,16");
  EXPECT_EQ(bare.Kind, Kind::kHeader);
  // A header may stop after its version. The missing parts are then false and 0 but still count as
  // present, because Decode sets their OK flags whatever the header held.
  EXPECT_EQ(bare.Critical, flag(false));
  EXPECT_EQ(bare.Total, some(0));
}

TEST(Decode, UnknownNames) {
  // The name and the eight unit fields make nine, the least for which Decode reads the units of a
  // name it cannot split.
  Event nine = decode(layout::RetailV22(), k22 + "SOMETHING_NEW," + kUnits);
  EXPECT_EQ(nine.Kind, Kind::kUnknown);
  EXPECT_EQ(nine.Name, "SOMETHING_NEW");
  EXPECT_EQ(nine.Raw, lexer::Line::FromText(k22 + "SOMETHING_NEW," + kUnits).Raw);
  EXPECT_EQ(nine.Source.Name, "Mage-Realm");
  EXPECT_EQ(nine.Dest.Flags, 0x10a48u);
  // One field fewer, so readUnits must not run: it would need an index that the line does not
  // have.
  Event eight = decode(layout::RetailV22(), k22 + "SOMETHING_NEW,a,b,c,d,e,f,g");
  EXPECT_EQ(eight.Kind, Kind::kUnknown);
  EXPECT_EQ(eight.Source, Unit{});
  // A known prefix with an unknown suffix, and a letter after the prefix.
  for (const char* name : {"SPELL_FROBNICATE", "SPELLX_DAMAGE"}) {
    SCOPED_TRACE(name);
    Event ev = decode(layout::RetailV22(), k22 + name + "," + kUnits + "," + kSpell);
    EXPECT_EQ(ev.Kind, Kind::kUnknown);
    // An unknown name is not a failure. The event has its raw text but no error, which keeps it
    // apart from kParseError.
    EXPECT_TRUE(ev.Error.empty());
  }
  // A special name without widths, and one without a rule (an inferred layout).
  layout::Layout lay = layout::RetailV22();
  auto& specials = lay.Specials.Mutable();
  specials["NO_WIDTHS"] = layout::Special{};
  // The width 9 fits the lines below, so this name passes the width check and gets as far as
  // decodeSpecial, while NO_WIDTHS is settled before any width is looked at.
  specials["SOME_SPECIAL"] = layout::Special{{9}};
  for (const char* name : {"NO_WIDTHS", "SOME_SPECIAL"}) {
    SCOPED_TRACE(name);
    Event ev = decode(lay, k22 + name + "," + kUnits);
    EXPECT_EQ(ev.Kind, Kind::kUnknown);
    EXPECT_FALSE(ev.Raw.empty());
    // Unlike the names that cannot be split, a special without a rule leaves its units unread even
    // when the line has nine fields, as its layout may put something else there.
    EXPECT_EQ(ev.Source, Unit{});
  }
}

// With advanced logging off the game still writes the block (zero-filled):
// such a line is read around the block, which is not decoded.
TEST(Decode, BlockOfAnAdvancedOffLogIsSkipped) {
  layout::Header h{.Version = 22, .Advanced = false, .ProjectID = 1};
  std::optional<layout::Layout> off = layout::Lookup(h);
  ASSERT_TRUE(off.has_value());
  // A block width of 0 is what sends decodeStandard down the branch that skips the block; with any
  // other width the rows below would test something else.
  ASSERT_EQ(off->Advanced, 0);
  const std::string heal = ",2061,\"Flash Heal\",0x2,";
  struct Row {
    const char* name;
    std::string line;
  } rows[] = {
      {"with the block", k22 + "SPELL_HEAL," + kUnits + heal + kBlock19 + ",500,400,150,20,1"},
      {"without it", k22 + "SPELL_HEAL," + kUnits + heal + "500,400,150,20,1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With the block the line has 12 + 19 + 5 = 36 fields and SkippedBlock must give 19; without
    // it there are 17 fields and it must give 0. Either way five fields are left for the heal.
    Event ev = decode(*off, row.line);
    ASSERT_EQ(ev.Kind, Kind::kHeal) << ev.Error;
    EXPECT_FALSE(ev.Adv->OK);
    EXPECT_EQ(ev.Total, some(500));
    EXPECT_EQ(ev.Amount, some(400));
    EXPECT_EQ(ev.Overheal, some(150));
    EXPECT_EQ(ev.Critical, flag(true));
  }
}

// A log without a header, of the widths of versions 17 to 21: the layout
// inferred from its first 2000 lines reads heals, damage, both miss forms
// and an absorb that those lines never showed.
TEST(Decode, InferredLayoutOfALogWithoutAHeader) {
  std::vector<lexer::Line> first;
  // Two lines a turn make the 2000 lines. They show only two event names, so the widths of the
  // other names tested below cannot be copied from lines seen.
  for (int i = 0; i < 1000; ++i) {
    first.push_back(lexer::Line::FromText(k16 + "SPELL_CAST_SUCCESS," + kUnits + "," + kSpell +
                                          "," + kBlock17));
    first.push_back(lexer::Line::FromText(k16 + "SPELL_DAMAGE," + kUnits + "," + kSpell + "," +
                                          kBlock17 + ",900,800,-1,4,0,0,0,nil,nil,nil"));
  }
  const layout::Layout lay = layout::Infer(first);
  // Stops the test on any other width: the suffix of each row with a block would be read from the
  // wrong index, and the failures below would only hide the cause.
  ASSERT_EQ(lay.Advanced, 17);
  const std::string spell = "," + kSpell + ",";
  struct Row {
    const char* name;
    std::string line;
    Kind kind;
    std::function<void(const Event&)> check;
  } rows[] = {
      {"a heal: amount less overheal",
       k16 + "SPELL_HEAL," + kUnits + spell + kBlock17 + ",5000,5000,1200,0,nil", Kind::kHeal,
       [](const Event& ev) {
         EXPECT_EQ(ev.Total, some(5000));
         EXPECT_EQ(ev.Amount, some(5000));
         EXPECT_EQ(ev.Overheal, some(1200));
         EXPECT_EQ(ev.Effective(), 3800);
       }},
      {"a heal that a heal absorb ate whole restores nothing",
       k16 + "SPELL_HEAL," + kUnits + spell + kBlock17 + ",0,21,0,21,nil", Kind::kHeal,
       [](const Event& ev) {
         EXPECT_EQ(ev.Total, some(0));
         EXPECT_EQ(ev.Amount, some(21));
         EXPECT_EQ(ev.Absorbed, some(21));
         // 21 - 0 - 21 = 0: the absorbed part takes the whole amount away.
         EXPECT_EQ(ev.Effective(), 0);
       }},
      {"a heal partly eaten: the healed-to-health field less the overheal",
       k16 + "SPELL_PERIODIC_HEAL," + kUnits + spell + kBlock17 + ",3000,5000,1200,2000,1",
       Kind::kHeal, [](const Event& ev) { EXPECT_EQ(ev.Effective(), 3000 - 1200); }},
      {"a hit with its base amount",
       k16 + "SPELL_DAMAGE," + kUnits + spell + kBlock17 + ",3350,1674,-1,4,0,0,0,1,nil,nil",
       Kind::kDamage,
       [](const Event& ev) {
         EXPECT_EQ(ev.Amount, some(3350));
         EXPECT_EQ(ev.BaseAmount, some(1674));
         EXPECT_EQ(ev.Overkill, some(-1));
         EXPECT_EQ(ev.School, some(4));
         EXPECT_EQ(ev.Critical, flag(true));
         EXPECT_EQ(ev.Effective(), 3350);
       }},
      {"a miss", k16 + "SPELL_MISSED," + kUnits + spell + "IMMUNE,nil", Kind::kMissed,
       [](const Event& ev) { EXPECT_EQ(ev.MissType, "IMMUNE"); }},
      {"a miss with its amounts", k16 + "SPELL_MISSED," + kUnits + spell + "ABSORB,nil,700,650,1",
       Kind::kMissed,
       [](const Event& ev) {
         EXPECT_EQ(ev.MissType, "ABSORB");
         EXPECT_EQ(ev.Amount, some(700));
         EXPECT_EQ(ev.BaseAmount, some(650));
         EXPECT_EQ(ev.Critical, flag(true));
       }},
      {"an absorb after 2000 lines without one",
       k16 + "SPELL_ABSORBED," + kUnits + spell +
           "Player-1-00000002,\"Priest-Realm\",0x511,0x0,17,\"Power Word: "
           "Shield\",0x2,420,500,nil",
       Kind::kAbsorbed,
       [](const Event& ev) {
         // The line names two spells. The one behind the second unit, the shield, becomes
         // ExtraSpell; the amount of 420 comes before the total of 500.
         EXPECT_EQ(ev.ExtraSpell.ID, 17);
         EXPECT_EQ(ev.Amount, some(420));
         EXPECT_EQ(ev.Total, some(500));
       }},
      {"thorns",
       k16 + "DAMAGE_SHIELD," + kUnits + spell + kBlock17 + ",30,30,-1,4,0,0,0,nil,nil,nil",
       Kind::kDamage, [](const Event& ev) { EXPECT_EQ(ev.Effective(), 30); }},
      {"a death", k16 + "UNIT_DIED," + kUnits + ",0", Kind::kDeath,
       [](const Event& ev) { EXPECT_FALSE(ev.Unconscious()); }},
      {"a feign death", k16 + "UNIT_DIED," + kUnits + ",1", Kind::kDeath,
       [](const Event& ev) { EXPECT_TRUE(ev.Unconscious()); }},
      {"a boss kill", k16 + "ENCOUNTER_END,2902,\"Ulgrax\",16,20,1", Kind::kEncounterEnd,
       [](const Event& ev) {
         // Encounter is a pointer that can be null, so it is checked before it is read. A fatal
         // assertion in a lambda leaves only the lambda, and it compiles there because the lambda
         // returns nothing.
         ASSERT_NE(ev.Encounter, nullptr);
         EXPECT_EQ(ev.Encounter->ID, 2902);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Event ev = decode(lay, row.line);
    // A wrong kind ends the test before the row's checks run and prints the decoder's message,
    // which usually tells why.
    ASSERT_EQ(ev.Kind, row.kind) << ev.Error;
    row.check(ev);
  }
}

TEST(Kinds, NamesAndEffective) {
  EXPECT_EQ(String(Kind::kUnknown), "unknown");
  EXPECT_EQ(String(Kind::kParseError), "parse_error");
  EXPECT_EQ(String(Kind::kAuraDose), "aura_dose");
  EXPECT_EQ(String(Kind::kWorldMarker), "world_marker");
  // Values that have no name must still print as something, so String falls back to the text of
  // kUnknown. 200 lies far above the named kinds.
  EXPECT_EQ(String(Kind{200}), "unknown");
  EXPECT_EQ(String(Kind{45}), "unknown");
  Event ev;
  ev.Kind = Kind::kDamage;
  ev.Amount = some(1000);
  // One event is changed step by step from here on, so each check also depends on the fields set
  // before it.
  ev.Overkill = some(-1);
  EXPECT_EQ(ev.Effective(), 1000);
  ev.Overkill = some(300);
  EXPECT_EQ(ev.Effective(), 700);
  ev.Kind = Kind::kDamageLanded;
  EXPECT_EQ(ev.Effective(), 0);
  ev.Kind = Kind::kHeal;
  ev.Overheal = some(250);
  // 1000 - 250 = 750: the overkill of 300 is still set, but a heal does not look at it.
  EXPECT_EQ(ev.Effective(), 750);
  ev.Absorbed = some(-40);  // a negative absorbed part takes nothing off
  EXPECT_EQ(ev.Effective(), 750);
  ev.Absorbed = some(900);
  // 1000 - 250 - 900 would be -150; heals stop at 0 as damage does.
  EXPECT_EQ(ev.Effective(), 0);
  ev.Kind = Kind::kAbsorbed;
  EXPECT_EQ(ev.Effective(), 0);
}

}  // namespace
}  // namespace qv::event
