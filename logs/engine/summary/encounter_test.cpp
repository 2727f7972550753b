// Mechanics evaluation and phases of the fight summary.
#include <gtest/gtest.h>

#include "logs/engine/summary/summary.h"
#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::Acc;
using summaryfix::E;
using summaryfix::JSON;

// across() gives these flags to every event it builds. kNoReaction is the single 0x400 bit, which
// kFriendly also has and kHostile lacks, so an event carrying it shares nothing with the hostile
// side.
constexpr uint32_t kFriendly = 0x511;
constexpr uint32_t kHostile = 0xa48;
constexpr uint32_t kNoReaction = 0x400;

// The prefix matters: across() picks an event's flags from the kind units::KindOf reads in the
// GUID. Aria's GUID also sorts before Bran's, which settles their order when their damage is
// equal.
constexpr std::string_view kAria = "Player-1-0000000A";
constexpr std::string_view kBran = "Player-1-0000000B";
constexpr std::string_view kBoss = "Creature-0-1-2-3-77-0000000001";
constexpr std::string_view kAdd = "Creature-0-1-2-3-78-0000000002";
constexpr std::string_view kPet = "Pet-0-1-2-3-79-0000000003";

// The mechanics table that raid() evaluates against. Drain is cast as spell 200 but does its
// damage and healing as 201, so its tests must feed both ids. Curse lists no effect spell, and its
// damage arrives under its own id 300.
std::shared_ptr<const mechanics::Table> table() {
  mechanics::Table t;
  t.EncounterID = 9999;
  t.Name = "Boss";
  t.Mechanics = {
      {100, "Slam", "avoidable", "Move.", {}, ""},
      {101, "Pulse", "unavoidable", "", {}, "tank"},
      {200, "Drain", "interrupt", "Kick it.", {201}, ""},
      {300, "Curse", "dispel", "", {}, ""},
      {400, "Quiet", "avoidable", "Nobody steps in it.", {}, ""},
  };
  // Two kinds of trigger: the first two phases wait for the boss's health to fall to 65 and 40
  // percent, the last for a cast start of spell 500. An unused trigger field stays 0 or empty.
  t.Phases = {
      {"Phase 2", {0, "", 65}},
      {"Phase 3", {0, "", 40}},
      {"Intermission", {500, "cast_start", 0}},
  };
  return std::make_shared<const mechanics::Table>(std::move(t));
}

units::Unit unit(std::string_view guid, std::string_view name, units::Kind kind) {
  units::Unit u;
  u.GUID = std::string(guid);
  u.Name = std::string(name);
  u.Kind = kind;
  return u;
}

// A fresh accumulator for each test, with the table set in its options; without one the mechanics
// and phases would stay empty. Each unit that a test expects in a row must be registered here.
Acc raid() {
  Options opt = DefaultOptions();
  opt.Mechanics = table();
  return Acc({unit(kAria, "Aria", units::Kind::kPlayer), unit(kBran, "Bran", units::Kind::kPlayer),
              unit(kBoss, "Boss", units::Kind::kCreature),
              unit(kAdd, "Add", units::Kind::kCreature), unit(kPet, "Wolf", units::Kind::kPet)},
             opt);
}

// An event from `src` to `dst` with the flags of their sides.
Event across(E e, std::string_view src, std::string_view dst) {
  // Sets both ends of the event and then their flags, so callers leave out Src and Dst. Only
  // creatures become hostile; a pet counts as friendly. A test that needs other flags overwrites
  // them on the returned event before adding it.
  Event ev = e.Src(src).Dst(dst);
  auto side = [](std::string_view g) {
    return units::KindOf(g) == units::Kind::kCreature ? kHostile : kFriendly;
  };
  ev.Source.Flags = side(src);
  ev.Dest.Flags = side(dst);
  return ev;
}

// The row is returned by reference into `s`, so the summary must outlive it. A missing spell fails
// the test without stopping it; the static empty row keeps the reference valid for the checks that
// follow.
const MechanicRow& row(const Summary& s, int64_t spell) {
  for (const MechanicRow& r : s.Mechanics.Rows)
    if (r.SpellID == spell) return r;
  static const MechanicRow none;
  ADD_FAILURE() << "no row for " << spell;
  return none;
}

TEST(MechanicHits, AbsorbsOverkillSidesAndKillingBlows) {
  Acc a = raid();
  // Aria's three events add up to damage 1000 + (500 - 200) + 0 = 1300 and absorbed 300 + 800 =
  // 1100. The fully absorbed miss still counts as a hit and moves last_ms to 3000.
  a.Add(across(E(EventKind::kDamage, 1000).Spell(100, "Slam").Amount(1000).Absorbed(300), kBoss,
               kAria));
  a.Add(across(E(EventKind::kDamage, 2000).Spell(100, "Slam").Amount(500).Overkill(200), kBoss,
               kAria));
  a.Add(across(E(EventKind::kMissed, 3000).Spell(100, "Slam").Miss("ABSORB").Amount(800), kBoss,
               kAria));
  // Bran: equal damage, so ordered after Aria by GUID; then killed by it.
  a.Add(across(E(EventKind::kDamage, 1500).Spell(100, "Slam").Amount(1300), kBoss, kBran));
  // A source with no reaction bit counts; hostile on hostile (a charmed
  // player) does not.
  Event noSide = across(E(EventKind::kDamage, 4000).Spell(101, "Pulse").Amount(70), kBoss, kBran);
  noSide.Source.Flags = kNoReaction;
  a.Add(noSide);
  Event charmed = across(E(EventKind::kDamage, 4500).Spell(101, "Pulse").Amount(50), kBoss, kAria);
  // The GUID is still a player's, so only the flags can keep this hit out.
  charmed.Dest.Flags = kHostile;
  a.Add(charmed);
  // A creature hit by the mechanic is no player of its row.
  a.Add(across(E(EventKind::kDamage, 4600).Spell(101, "Pulse").Amount(9), kBoss, kAdd));
  a.Add(
      across(E(EventKind::kDamage, 5000).Spell(100, "Slam").Amount(40).Overkill(40), kBoss, kBran));
  // The death names no spell, so `killed` has to come from the Slam hit at the same time. That hit
  // was all overkill (40 - 40 = 0): it raises Bran's hits to 2 and leaves his damage at 1300.
  a.Add(E(EventKind::kDeath, 5000).Dst(kBran));
  Summary s = a.Snap();

  EXPECT_TRUE(s.Mechanics.TableFound);
  ASSERT_EQ(s.Mechanics.Rows.size(), 5u);
  EXPECT_EQ(JSON(row(s, 100)),
            R"({"spell_id":100,"name":"Slam","kind":"avoidable","note":"Move.","players":[)"
            R"({"guid":"Player-1-0000000A","name":"Aria","hits":3,"damage":1300,"first_ms":1000,)"
            R"("last_ms":3000,"absorbed":1100,"killed":false},)"
            R"({"guid":"Player-1-0000000B","name":"Bran","hits":2,"damage":1300,"first_ms":1500,)"
            R"("last_ms":5000,"killed":true}]})");
  // Only the 70 from the source without a reaction remains; the 50 on the charmed player and the 9
  // on the creature are gone. The empty note leaves no key.
  EXPECT_EQ(JSON(row(s, 101)),
            R"({"spell_id":101,"name":"Pulse","kind":"unavoidable","role":"tank","players":[)"
            R"({"guid":"Player-1-0000000B","name":"Bran","hits":1,"damage":70,"first_ms":4000,)"
            R"("last_ms":4000,"killed":false}]})");
  // A mechanic that hit nobody keeps its row, but without a players key.
  EXPECT_EQ(JSON(row(s, 400)),
            R"({"spell_id":400,"name":"Quiet","kind":"avoidable","note":"Nobody steps in it."})");
}

TEST(InterruptMechanics, CastsStopsAndEffects) {
  Acc a = raid();
  // This tick precedes every cast, so no stopped cast can claim it and its 7 counts.
  a.Add(across(E(EventKind::kDamage, 500).Spell(201, "Drain tick").Amount(7), kBoss, kAria));
  // One cast, started and completed.
  a.Add(across(E(EventKind::kCastStart, 1000).Spell(200, "Drain"), kBoss, kAria));
  a.Add(across(E(EventKind::kDamage, 2000).Spell(201, "Drain tick").Amount(200), kBoss, kAria));
  a.Add(across(E(EventKind::kCastSuccess, 3000).Spell(200, "Drain"), kBoss, kAria));
  a.Add(across(E(EventKind::kDamage, 4000).Spell(201, "Drain tick").Amount(300), kBoss, kAria));
  // An interrupted cast: its ticks before and after the kick do not count.
  a.Add(across(E(EventKind::kCastStart, 10000).Spell(200, "Drain"), kBoss, kAria));
  // When this tick arrives the cast is not yet stopped. Leaving it out therefore depends on
  // judging effects after the interrupt is known, not as each event comes in.
  a.Add(across(E(EventKind::kDamage, 10500).Spell(201, "Drain tick").Amount(400), kBoss, kAria));
  a.Add(across(E(EventKind::kInterrupt, 11000).Spell(6552, "Pummel").Extra(200, "Drain"), kBran,
               kBoss));
  a.Add(across(E(EventKind::kDamage, 12000).Spell(201, "Drain tick").Amount(500), kBoss, kAria));
  // A completion 15 s after the latest start is a cast of its own.
  a.Add(across(E(EventKind::kCastStart, 14000).Spell(200, "Drain"), kBoss, kAria));
  a.Add(across(E(EventKind::kCastSuccess, 29000).Spell(200, "Drain"), kBoss, kAria));
  a.Add(across(E(EventKind::kDamage, 31000).Spell(201, "Drain tick").Amount(50), kBoss, kAria));
  // The boss healed back up by the effect counts; a player's own cast of
  // the spell and a player's damage with the effect spell do not.
  a.Add(across(E(EventKind::kHeal, 32000).Spell(201, "Drain tick").Amount(1000).Overheal(100),
               kBoss, kBoss));
  a.Add(across(E(EventKind::kCastStart, 33000).Spell(200, "Drain"), kAria, kBoss));
  a.Add(across(E(EventKind::kDamage, 33500).Spell(201, "Drain tick").Amount(90), kAria, kBoss));
  Summary s = a.Snap();
  const MechanicRow& r = row(s, 200);
  EXPECT_EQ(r.Casts, 3);  // the boss's cast row: 3 starts, 2 completions
  EXPECT_EQ(r.Stopped, 1);
  // The 400 and 500 around the kick and the player's 90 are left out.
  EXPECT_EQ(r.Damage, 7 + 200 + 300 + 50);
  // Healing is net of overheal: 1000 - 100.
  EXPECT_EQ(r.Healed, 900);
}

// Three completions without starts give 3 casts, but four interrupts name the spell. The cast
// count is raised to 4, so a row does not show more stops than casts.
TEST(InterruptMechanics, MoreStopsThanCasts) {
  Acc a = raid();
  for (int64_t t : {1000, 2000, 3000})
    a.Add(across(E(EventKind::kCastSuccess, t).Spell(200, "Drain"), kBoss, kAria));
  for (int64_t t : {1100, 2100, 3100, 3200})
    a.Add(across(E(EventKind::kInterrupt, t).Spell(6552, "Pummel").Extra(200, "Drain"), kBran,
                 kBoss));
  Summary s = a.Snap();
  EXPECT_EQ(row(s, 200).Casts, 4);
  EXPECT_EQ(row(s, 200).Stopped, 4);
}

// Two shades of the boss share a name, so their cast rows merge: 2 starts
// and 2 completions make 2 casts, where the rows apart would make 4.
TEST(InterruptMechanics, CastsOfTheMergedCastRows) {
  // Built by hand because raid() has no shades.
  Options opt = DefaultOptions();
  opt.Mechanics = table();
  units::Unit one = unit("Creature-0-1-2-3-80-0000000011", "Shade", units::Kind::kCreature);
  units::Unit two = unit("Creature-0-1-2-3-80-0000000012", "Shade", units::Kind::kCreature);
  // The shared owner ties both shades to the boss; their GUIDs stay different.
  one.OwnerGUID = two.OwnerGUID = std::string(kBoss);
  Acc a({unit(kAria, "Aria", units::Kind::kPlayer), unit(kBoss, "Boss", units::Kind::kCreature),
         one, two},
        opt);
  for (int64_t t : {1000, 5000})
    a.Add(across(E(EventKind::kCastStart, t).Spell(200, "Drain"), one.GUID, kAria));
  for (int64_t t : {2000, 6000})
    a.Add(across(E(EventKind::kCastSuccess, t).Spell(200, "Drain"), two.GUID, kAria));
  Summary s = a.Snap();
  // Checks the merge itself first, since the count below means nothing without it.
  ASSERT_EQ(s.Casts.size(), 1u);
  EXPECT_EQ(row(s, 200).Casts, 2);
}

// Applied counts Aria at 1000, Bran at 1000 and Aria again at 3000, which makes 3; the pet's
// debuff is not a player's.
TEST(DispelMechanics, AppliedOnPlayersAndDispels) {
  Acc a = raid();
  a.Add(across(E(EventKind::kAuraApplied, 1000).Spell(300, "Curse").Aura("DEBUFF"), kBoss, kAria));
  a.Add(across(E(EventKind::kAuraApplied, 1000).Spell(300, "Curse").Aura("DEBUFF"), kBoss, kBran));
  a.Add(across(E(EventKind::kAuraApplied, 1000).Spell(300, "Curse").Aura("DEBUFF"), kBoss, kPet));
  a.Add(across(E(EventKind::kDamage, 1500).Spell(300, "Curse").Amount(120), kBoss, kAria));
  a.Add(across(E(EventKind::kDispel, 2000).Spell(527, "Purify").Extra(300, "Curse").Aura("DEBUFF"),
               kBran, kAria));
  a.Add(across(E(EventKind::kAuraRemoved, 2000).Spell(300, "Curse").Aura("DEBUFF"), kBoss, kAria));
  a.Add(across(E(EventKind::kAuraApplied, 3000).Spell(300, "Curse").Aura("DEBUFF"), kBoss, kAria));
  // A failed dispel removes nothing.
  a.Add(across(
      E(EventKind::kDispel, 3500, "SPELL_DISPEL_FAILED").Spell(527, "Purify").Extra(300, "Curse"),
      kBran, kAria));
  Summary s = a.Snap();
  const MechanicRow& r = row(s, 300);
  EXPECT_EQ(r.Applied, 3);
  EXPECT_EQ(r.Dispelled, 1);
  EXPECT_EQ(r.Damage, 120);
  EXPECT_EQ(r.Casts, 0);
}

TEST(Phases, HealthAndSpellTriggers) {
  Acc a = raid();
  // Another unit low on health, and a player casting the trigger spell,
  // start nothing.
  a.Add(E(EventKind::kCastSuccess, 1000).Src(kAdd).Spell(1, "Bite").Health(kAdd, 10, 100));
  a.Add(across(E(EventKind::kCastStart, 2000).Spell(500, "Flee"), kAria, kBoss));
  // 70 percent is above both marks, so Phase 1 goes on.
  a.Add(E(EventKind::kCastSuccess, 3000).Src(kBoss).Spell(1, "Bite").Health(kBoss, 70, 100));
  // The boss's first advanced line below both marks starts both phases.
  a.Add(E(EventKind::kCastSuccess, 5000).Src(kBoss).Spell(1, "Bite").Health(kBoss, 38, 100));
  a.Add(across(E(EventKind::kCastStart, 8000).Spell(500, "Flee"), kBoss, kAria));
  // A phase keeps the time it first fired, so this second cast does not move Intermission from
  // 8000.
  a.Add(across(E(EventKind::kCastStart, 9000).Spell(500, "Flee"), kBoss, kAria));
  // The last event sets the fight's length, and with it the end of the last phase.
  a.Add(E(EventKind::kCastSuccess, 12000).Src(kBoss).Spell(1, "Bite"));
  Summary s = a.Snap();
  ASSERT_EQ(s.DurationMS, 12000);
  std::string got;
  for (const Phase& p : s.Phases) got += JSON(p);
  // Each phase ends where the next begins, so Phase 2, started together with Phase 3, lasts 0 ms
  // but keeps its row. Phase 1 is not in the table; it covers the time before the first trigger.
  EXPECT_EQ(got, R"({"name":"Phase 1","start_ms":0,"end_ms":5000})"
                 R"({"name":"Phase 2","start_ms":5000,"end_ms":5000})"
                 R"({"name":"Phase 3","start_ms":5000,"end_ms":8000})"
                 R"({"name":"Intermission","start_ms":8000,"end_ms":12000})");
}

// 66 percent is just above the first mark of 65. With nothing fired, even Phase 1 is left out.
TEST(Phases, NoneFiredGivesNoRows) {
  Acc a = raid();
  a.Add(E(EventKind::kCastSuccess, 3000).Src(kBoss).Spell(1, "Bite").Health(kBoss, 66, 100));
  EXPECT_TRUE(a.Snap().Phases.empty());
}

}  // namespace
}  // namespace qv::summary
