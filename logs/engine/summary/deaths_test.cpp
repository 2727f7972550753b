/*
 * Feeds short hand-built event streams into a fresh accumulator and checks the death rows that a
 * snapshot builds from them. The helpers make hits, heals and deaths aimed at one default player,
 * so a case states just its times and amounts. Events go in with Add, and Snap then turns what was
 * recorded into rows. The tests cover which hits and heals a recap keeps, the killing blow, blame,
 * auras and the JSON form.
 */
#include "logs/engine/summary/deaths.h"

#include <gtest/gtest.h>

#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::Acc;
using summaryfix::E;
using K = EventKind;

// The victim wherever a helper names no other unit. Without a unit list its row shows the GUID as
// the name.
constexpr std::string_view kP = "Player-1-00000001";
constexpr std::string_view kH = "Player-1-00000002";
constexpr std::string_view kBoss = "Creature-0-1-2-3-100-0000000001";

// The overkill is set just when non-zero, so a plain hit can become the killing blow only by being
// the newest.
E hit(int64_t ms, int64_t amount, int64_t overkill = 0, std::string_view src = kBoss,
      int64_t spell = 5, std::string_view spellName = "Cleave") {
  E e(K::kDamage, ms);
  e.Src(src).Dst(kP).Spell(spell, spellName).Amount(amount);
  if (overkill != 0) e.Overkill(overkill);
  return e;
}

E heal(int64_t ms, int64_t amount, int64_t overheal = 0, int64_t absorbed = 0) {
  E e(K::kHeal, ms);
  e.Src(kH).Dst(kP).Spell(2061, "Flash Heal").Amount(amount).Overheal(overheal);
  if (absorbed != 0) e.Absorbed(absorbed);
  return e;
}

// The setter hands back the builder, so std::move lets the result be moved out of the temporary
// instead of copied.
E died(int64_t ms, std::string_view who = kP) { return std::move(E(K::kDeath, ms).Dst(who)); }

std::vector<int64_t> amounts(const std::vector<DamageRef>& refs) {
  std::vector<int64_t> out;
  for (const DamageRef& r : refs) out.push_back(r.Amount);
  return out;
}

TEST(Deaths, RecapWindowAndKillingBlow) {
  struct Case {
    const char* name;
    std::vector<E> events;
    bool killingBlow;
    int64_t blowAmount;
    std::vector<int64_t> last;
  };
  // Each case dies at 30000, so the recap window opens at 10000: a hit at 9999 is out, one at
  // 10000 is in. The third case has no hit inside it and Last falls back to the newest, amount 9,
  // yet the blow is the overkill hit of amount 7 at 1000: the blow is sought beyond the hits that
  // Last shows.
  std::vector<Case> cases = {
      {"no hit", {}, false, 0, {}},
      {"eleven hits keep the ten newest",
       {hit(10000, 1), hit(11000, 2), hit(12000, 3), hit(13000, 4), hit(14000, 5), hit(15000, 6),
        hit(16000, 7), hit(17000, 8), hit(18000, 9), hit(19000, 10), hit(20000, 11)},
       true,
       11,
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"hits older than 20 s leave the newest alone",
       {hit(1000, 7, 3), hit(2000, 8), hit(9999, 9)},
       true,
       7,
       {9}},
      {"the 20 s window includes its first millisecond",
       {hit(9999, 1), hit(10000, 2), hit(29000, 3)},
       true,
       3,
       {2, 3}},
      {"an overkill hit beats later hits",
       {hit(28000, 1), hit(28500, 2, 400), hit(29000, 3)},
       true,
       2,
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acc a;
    for (const E& e : c.events) a.Add(e);
    a.Add(died(30000));
    Summary s = a.Snap();
    // ASSERT ends the test here, since indexing an empty list below would be undefined.
    ASSERT_EQ(s.Deaths.size(), 1u);
    const Death& d = s.Deaths[0];
    EXPECT_EQ(d.AtMS, 30000);
    EXPECT_EQ(d.KillingBlow.has_value(), c.killingBlow);
    if (c.killingBlow) {
      EXPECT_EQ(d.KillingBlow->Amount, c.blowAmount);
    }
    EXPECT_EQ(amounts(d.Last), c.last);
  }
}

TEST(Deaths, HealsOfTheRunUp) {
  Acc a;
  // Twenty seconds before this death lies before time 0, so it is the first recap hit at 6000 that
  // shuts out the heal at 5000, not the window.
  a.Add({heal(5000, 100),           // before the first recap hit
         hit(6000, 50),             // first recap hit
         heal(7000, 100, 100),      // all overheal: left out
         heal(8000, 100, 100, 40),  // all overheal but absorbed: in
         heal(9000, 100, 30), died(10000)});
  // The row is copied because the summary is a temporary that ends with this statement; at()
  // throws when there is no death.
  Death d = a.Snap().Deaths.at(0);
  ASSERT_EQ(d.Heals.size(), 2u);
  EXPECT_EQ(d.Heals[0].AtMS, 8000);
  EXPECT_EQ(d.Heals[1].Overheal, 30);
  EXPECT_EQ(d.Heals[1].SourceGUID, kH);

  // Without hits the heals of the last 20 s count.
  Acc b;
  // The window opens at 10000, so the heal at 1000 is out and the one at 15000 is in.
  b.Add({heal(1000, 10), heal(15000, 20), died(30000)});
  Death e = b.Snap().Deaths.at(0);
  ASSERT_EQ(e.Heals.size(), 1u);
  EXPECT_EQ(e.Heals[0].Amount, 20);
  // Pins what is left out: class, killing_blow and the zero overheal, absorbed and health fields.
  // Empty lists are still written as [].
  EXPECT_EQ(summaryfix::JSON(e),
            R"({"guid":"Player-1-00000001","name":"Player-1-00000001","at_ms":30000,)"
            R"("last":[],"heals":[{"at_ms":15000,"source_guid":"Player-1-00000002",)"
            R"("source_name":"Player-1-00000002","spell_id":2061,"spell_name":"Flash Heal",)"
            R"("amount":20}],"auras_held":[],"auras_lost":[]})");
}

TEST(Deaths, HealthBackFillFillsOnlyTheNewestMatchWithoutHealth) {
  auto landed = [](int64_t ms, int64_t amount, int64_t hp) {
    return std::move(
        E(K::kDamageLanded, ms).Src(kBoss).Dst(kP).Spell(5).Amount(amount).Health(kP, hp, 900));
  };
  Acc a;
  // Two hits of 50 wait without health; the landed 50 gives its 700 of 900 to the one at 200, and
  // the one at 100 stays at 0.
  a.Add({hit(100, 50), hit(200, 50), hit(300, 60), landed(310, 50, 700)});
  // The hit of 70 already carries 500 of 900, so the landed 70 must not overwrite it with 1. The
  // landed 60 still reaches back past it to the hit at 300.
  a.Add({hit(400, 70).Health(kP, 500, 900), landed(410, 70, 1), landed(420, 60, 2)});
  // This health belongs to another unit than the victim, so it must not fill the hit at 100.
  a.Add({E(K::kDamageLanded, 430).Src(kBoss).Dst(kP).Spell(5).Amount(50).Health(kH, 3, 9)});
  a.Add(died(500));
  Death d = a.Snap().Deaths.at(0);
  std::vector<std::pair<int64_t, int64_t>> hp;
  for (const DamageRef& r : d.Last) hp.emplace_back(r.HPAfter, r.MaxHP);
  EXPECT_EQ(hp,
            (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {700, 900}, {2, 900}, {500, 900}}));
}

TEST(Deaths, Blame) {
  constexpr std::string_view kAdd = "Creature-0-1-2-3-200-0000000009";
  struct Case {
    const char* name;
    E hit;
    std::string source;
    std::string sourceName;
  };
  // Blame goes by spell name, not id: the self-hit of spell 9 is charged to the creature that cast
  // spell 19, also called Mind Rot. The ids -1 and 0 carry the name Backlash, which the victim did
  // cast, to show that the id alone rules them out.
  std::vector<Case> cases = {
      {"sourceless hit of a spell the victim cast",
       hit(900, 10, 0, "0000000000000000", 7, "Backlash"), std::string(kP), "Aria"},
      {"sourceless hit of a spell nobody cast", hit(900, 10, 0, "0000000000000000", 8, "Lava"),
       "0000000000000000", "Environment"},
      {"environmental damage never blames the victim",
       hit(900, 10, 0, "0000000000000000", -1, "Backlash"), "0000000000000000", "Environment"},
      {"spell id 0 never blames the victim", hit(900, 10, 0, "", 0, "Backlash"), "", ""},
      {"a self-hit of a creature's spell goes to its last caster",
       hit(900, 10, 0, kP, 9, "Mind Rot"), std::string(kAdd), "Rotling"},
      {"a self-hit of a spell no creature cast stays", hit(900, 10, 0, kP, 7, "Backlash"),
       std::string(kP), "Aria"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acc a({{std::string(kP), "Aria", units::Kind::kPlayer},
           {std::string(kAdd), "Rotling", units::Kind::kCreature}});
    a.Add({E(K::kCastSuccess, 100).Src(kP).Spell(7, "Backlash"),
           E(K::kCastStart, 200).Src(kBoss).Spell(9, "Mind Rot"), c.hit, died(1000)});
    // A creature's cast after the death still counts, and the latest wins.
    a.Add(E(K::kCastSuccess, 2000).Src(kAdd).Spell(19, "Mind Rot"));
    // The snapshot is taken after the late cast because blame is worked out when rows are built.
    Death d = a.Snap().Deaths.at(0);
    EXPECT_EQ(d.KillingBlow->SourceGUID, c.source);
    EXPECT_EQ(d.KillingBlow->SourceName, c.sourceName);
    ASSERT_EQ(d.Last.size(), 1u);
    // Blame must change the killing blow and its copy in the recap alike.
    EXPECT_EQ(d.Last[0], *d.KillingBlow);
  }
}

TEST(Deaths, AurasHeldAndLost) {
  constexpr std::string_view kAura = "Player-1-00000003";
  // Without a name the event leaves the spell unnamed, which spell 300 relies on below.
  auto on = [&](K kind, int64_t ms, int64_t spell, std::string_view name = {}) {
    return std::move(E(kind, ms).Src(kAura).Dst(kP).Spell(spell, name).Aura("BUFF"));
  };
  struct Case {
    const char* name;
    int64_t endedMS;
    bool lost;
  } cases[] = {{"ended exactly 10 s before", 10000, false}, {"ended 9.999 s before", 10001, true}};
  // The death is at 20000, so an aura counts as lost only if it ended after 10000; the boundary
  // itself is out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acc a;
    a.Add({on(K::kAuraApplied, 0, 100, "Shield"), on(K::kAuraRemoved, c.endedMS, 100),
           on(K::kAuraApplied, 5000, 300), on(K::kAuraDose, 6000, 300).Stacks(3),
           on(K::kAuraApplied, 5000, 200, "Fortitude"),
           E(K::kAuraApplied, 0).Src(kAura).Dst(kH).Spell(400, "Elsewhere"), died(20000)});
    Death d = a.Snap().Deaths.at(0);
    // Spell 400 sits on another player and must not appear here.
    ASSERT_EQ(d.AurasHeld.size(), 2u);
    EXPECT_EQ(d.AurasHeld[0], (AuraRef{200, "Fortitude", std::string(kAura), "BUFF", 5000, 1}));
    // The dose at 6000 starts a new segment, so the time is 6000 rather than the 5000 of the first
    // application. No event names spell 300, hence the made-up name.
    EXPECT_EQ(d.AurasHeld[1], (AuraRef{300, "Spell #300", std::string(kAura), "BUFF", 6000, 3}));
    if (c.lost) {
      ASSERT_EQ(d.AurasLost.size(), 1u);
      // The removal carries no name; Shield comes from the earlier application.
      EXPECT_EQ(d.AurasLost[0], (AuraRef{100, "Shield", std::string(kAura), "BUFF", c.endedMS, 1}));
    } else {
      EXPECT_TRUE(d.AurasLost.empty());
    }
  }
}

TEST(Deaths, OnlyPlayersAndEachDeathRecapsSinceTheLast) {
  constexpr std::string_view kA = "Player-1-0000000A";
  Acc a({{std::string(kP), "Aria", units::Kind::kPlayer}});
  a.Add({hit(100, 1), hit(200, 2), died(300), died(300, "Pet-0-1-2-3-4-5"), died(300, kBoss),
         E(K::kDamage, 250).Src(kBoss).Dst(kA).Amount(9), died(300, kA), hit(400, 3), died(500)});
  Summary s = a.Snap();
  // The deaths of the pet and the creature add no row: what remains is two players at 300 and one
  // at 500.
  ASSERT_EQ(s.Deaths.size(), 3u);
  EXPECT_EQ(s.Deaths[0].GUID, kP) << "same millisecond: by GUID";
  EXPECT_EQ(s.Deaths[1].GUID, kA);
  EXPECT_EQ(amounts(s.Deaths[0].Last), (std::vector<int64_t>{1, 2}));
  // The first death emptied the ring, so hits 1 and 2 do not return although they are well within
  // 20 s.
  EXPECT_EQ(amounts(s.Deaths[2].Last), (std::vector<int64_t>{3}));
  EXPECT_EQ(s.Deaths[2].Name, "Aria");
}

TEST(Deaths, AFeignDeathIsNoDeathAndKeepsTheRunUp) {
  Acc a({{std::string(kP), "Aria", units::Kind::kPlayer}});
  // Critical on a death line marks the unit as unconscious. That line must not empty the ring, so
  // the hit at 100 still reaches the recap of the real death at 400.
  a.Add({hit(100, 1), std::move(died(200).Critical()), hit(300, 2), died(400)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Deaths.size(), 1u);
  EXPECT_EQ(amounts(s.Deaths[0].Last), (std::vector<int64_t>{1, 2}));
}

TEST(Deaths, AbsorbedMissesJoinTheRecapAndTheRowReadsBack) {
  units::Unit aria{std::string(kP), "Aria", units::Kind::kPlayer};
  aria.Class = "Mage";
  Acc a({aria});
  // A fully absorbed miss joins as amount 0 with absorbed 300. The dodge and the absorb without an
  // amount add nothing.
  a.Add({E(K::kMissed, 100).Src(kBoss).Dst(kP).Spell(5, "Cleave").Miss("ABSORB").Amount(300),
         E(K::kMissed, 150).Src(kBoss).Dst(kP).Spell(5, "Cleave").Miss("DODGE"),
         E(K::kMissed, 160).Src(kBoss).Dst(kP).Spell(5, "Cleave").Miss("ABSORB"),
         hit(200, 800, 120).Absorbed(40).Health(kP, 0, 1000), died(250)});
  Death d = a.Snap().Deaths.at(0);
  // The blow left the victim at 0 health, so hp_after is left out while max_hp stays. The blow is
  // written twice, on its own and as the last recap hit.
  EXPECT_EQ(summaryfix::JSON(d),
            R"({"guid":"Player-1-00000001","name":"Aria","class":"Mage","at_ms":250,)"
            R"("killing_blow":{"at_ms":200,"source_guid":"Creature-0-1-2-3-100-0000000001",)"
            R"("source_name":"Creature-0-1-2-3-100-0000000001","spell_id":5,)"
            R"("spell_name":"Cleave","amount":800,"overkill":120,"absorbed":40,)"
            R"("max_hp":1000},"last":[{"at_ms":100,)"
            R"("source_guid":"Creature-0-1-2-3-100-0000000001",)"
            R"("source_name":"Creature-0-1-2-3-100-0000000001","spell_id":5,)"
            R"("spell_name":"Cleave","amount":0,"absorbed":300},{"at_ms":200,)"
            R"("source_guid":"Creature-0-1-2-3-100-0000000001",)"
            R"("source_name":"Creature-0-1-2-3-100-0000000001","spell_id":5,)"
            R"("spell_name":"Cleave","amount":800,"overkill":120,"absorbed":40,)"
            R"("max_hp":1000}],"heals":[],"auras_held":[],"auras_lost":[]})");
}

}  // namespace
}  // namespace qv::summary
