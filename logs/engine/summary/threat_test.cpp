/*
 * Runs hand-made events through a fresh accumulator and checks the threat rows, source and target
 * pairs and taunts of its snapshot, some of them as JSON. The helpers choose each unit's side from
 * its GUID, since sides decide whether damage engages an enemy and whether a pair is credited.
 * Under the default options a heal is worth half its effective amount, and the expected figures of
 * the heal tests follow from that.
 */
#include "logs/engine/summary/threat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logs/engine/summary/accumulator.h"
#include "testing/eventfix/eventfix.h"

namespace qv::summary {
namespace {

using namespace std::chrono_literals;
using event::Kind;
using event::Text;
using eventfix::At;
using eventfix::Ev;

constexpr uint32_t kRaidPlayer = 0x514;
constexpr uint32_t kHostileNPC = 0xa48;

const char* const kPriest = "Player-1-00000001";
const char* const kWarrior = "Player-1-00000002";
const char* const kBoss = "Creature-0-1-1-1-2000-0000000001";

// Takes a single digit, which keeps the last GUID field at ten characters like the boss's.
std::string add(int n) { return "Creature-0-1-1-1-2001-000000000" + std::to_string(n); }

// An event whose units carry flags: players of the raid, or hostile
// creatures when the GUID starts with "Creature".
Event ev(Kind kind, base::Time t, std::string_view src, std::string_view dst, int64_t amount = 0,
         int64_t spell = 1) {
  // Anything not starting with Creature counts as a raid player, even an empty GUID; tests with
  // other enemy names must set the flags themselves.
  auto flags = [](std::string_view g) {
    return g.starts_with("Creature") ? kHostileNPC : kRaidPlayer;
  };
  return Ev(kind, 0)
      .Time(t)
      .Src(src, "", flags(src))
      .Dst(dst, "", flags(dst))
      .Spell(spell)
      .Amount(amount);
}
Event ev(Kind kind, int64_t ms, std::string_view src, std::string_view dst, int64_t amount = 0,
         int64_t spell = 1) {
  return ev(kind, At(ms), src, dst, amount, spell);
}

// Start comes before the first Add and puts the fight's zero at At(0), so slots and at_ms count
// from there. The fight is left in progress, so it needs no end time.
Summary run(const std::vector<Event>& events, Options opt = DefaultOptions()) {
  Accumulator acc = Accumulator::New(opt);
  acc.Start(At(0));
  for (const Event& e : events) acc.Add(e);
  Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  f.Start = At(0);
  return acc.Snapshot("0.6.5", f);
}

// A missing row is reported here by GUID, and the -1 then also fails the caller's comparison with
// an expected total.
double threatOf(const Summary& s, std::string_view guid) {
  for (const ThreatRow& r : s.Threat)
    if (r.GUID == guid) return r.Threat;
  ADD_FAILURE() << "no threat row for " << guid;
  return -1;
}

template <class Row>
std::string json(const Row& r) {
  base::JsonWriter w;
  WriteJSON(w, r);
  return w.Take();
}

TEST(ReconcileSeries, RunningSumsAreTheRoundedTotals) {
  struct Case {
    std::vector<double> in;
    std::vector<int64_t> want;
  };
  // Each result is the step between rounded running sums, not a rounded input. For 0.4 three times
  // the sums 0.4, 0.8 and 1.2 round to 0, 1 and 1, giving 0, 1, 0. In the last case -0.4, -0.8 and
  // 0.5 round to 0, -1 and 1, giving 0, -1, 2.
  const Case cases[] = {
      {{0.4, 0.4, 0.4}, {0, 1, 0}},
      {{0.5}, {1}},
      {{-0.5}, {-1}},
      {{2.5, 0}, {3, 0}},
      {{}, {}},
      {{1.25, 1.25, 1.25, 1.25}, {1, 2, 1, 1}},
      {{-0.4, -0.4, 1.3}, {0, -1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(reconcileSeries(c.in), c.want);
  }
}

TEST(Threat, DefaultModelPricesDamageAndHeals) {
  // The overkill of 200 does not count, so the hit is worth 1000.
  Event hit = ev(Kind::kDamage, 0, kWarrior, kBoss, 1200);
  hit.Overkill = {200, true};
  // 900 less 300 overheal leaves 600, and half of that is the expected 300.
  Event heal = ev(Kind::kHeal, 100, kPriest, kWarrior, 900);
  heal.Overheal = {300, true};
  Summary s = run({hit, heal, ev(Kind::kDamage, 200, kBoss, kWarrior, 0)});

  ASSERT_EQ(s.Threat.size(), 3u);
  EXPECT_EQ(json(s.Threat[0]),
            R"({"guid":"Player-1-00000002","name":"Player-1-00000002","threat":1000,)"
            R"("model_version":"base-1","complete":false})");
  EXPECT_EQ(threatOf(s, kPriest), 300);
  // Damage worth nothing still makes a row, but no pair.
  EXPECT_EQ(threatOf(s, kBoss), 0);
  // The priest's heal reaches the boss, engaged 100 ms before; the boss's
  // own hit credits no pair (its victim is no enemy).
  ASSERT_EQ(s.ThreatByTarget.size(), 2u);
  EXPECT_EQ(s.ThreatByTarget[0].GUID, kWarrior);
  EXPECT_EQ(s.ThreatByTarget[0].Series, (std::vector<int64_t>{1000}));
  EXPECT_EQ(s.ThreatByTarget[1].GUID, kPriest);
  EXPECT_EQ(s.ThreatByTarget[1].TargetGUID, kBoss);
}

TEST(Threat, ModelModifiersAndCoefficient) {
  // The modifier triples damage of spell 355, so 100 becomes 300, and the coefficient prices the
  // heal of 1000 at 250. Rows of this model are marked complete, unlike the default model's row in
  // the test above.
  auto model = std::make_shared<BaseThreat>();
  model->Modifiers = {{355, 3.0}};
  model->HealingCoefficient = 0.25;
  Options opt = DefaultOptions();
  opt.Threat = model;
  Summary s = run({ev(Kind::kDamage, 0, kWarrior, kBoss, 100, 355),
                   ev(Kind::kHeal, 10, kPriest, kWarrior, 1000)},
                  opt);
  EXPECT_EQ(threatOf(s, kWarrior), 300);
  EXPECT_EQ(threatOf(s, kPriest), 250);
  EXPECT_TRUE(s.Threat.at(0).Complete);
}

TEST(SpreadThreat, SharedAmongEnemiesEngagedWithinTheWindow) {
  // The heal is worth 500 and the window is 10 s with its end included. Adds 1, 3 and 4 were
  // engaged in time and share it; add 2 misses by one nanosecond.
  const base::Time heal = At(20000);
  Summary s = run({
      ev(Kind::kDamage, At(20000).Add(-10s), kWarrior, add(1),
         1),  // exactly 10 s: in
      ev(Kind::kDamage, At(20000).Add(-10s - 1ns), kWarrior, add(2),
         1),                                              // 10 s 1 ns: out
      ev(Kind::kDamage, At(15000), add(3), kWarrior, 1),  // enemy as attacker
      ev(Kind::kDamage, At(19000), kWarrior, add(4), 1),
      ev(Kind::kDamage, At(16000), kPriest, kWarrior,
         1),  // same side: no engagement
      ev(Kind::kHeal, heal, kPriest, kWarrior, 1000),
  });
  EXPECT_EQ(threatOf(s, kPriest), 500);
  std::vector<std::string> targets;
  for (const ThreatPair& p : s.ThreatByTarget) {
    if (p.GUID != kPriest) continue;
    targets.push_back(p.TargetGUID);
    // Exact equality holds because each pair receives one share, made by the same single division.
    EXPECT_EQ(p.Threat, 500.0 / 3);
    // A series runs from the start of the fight to its last credited slot. The heal at 20 s falls
    // in slot 20, so there are 21 slots, with threat only in the last.
    EXPECT_EQ(p.Series.size(), 21u);
    EXPECT_EQ(json(p).find(R"("threat":166.66666666666666,)") != std::string::npos, true)
        << json(p);
  }
  // The three totals are equal, so the order comes from the target GUIDs.
  EXPECT_EQ(targets, (std::vector<std::string>{add(1), add(3), add(4)}));
}

TEST(SpreadThreat, NoEngagedEnemyOrAnEnemyHealer) {
  // The first heal comes before any engagement: the priest still gets a row of 500, but there is
  // no enemy to make a pair with.
  Summary s = run({
      ev(Kind::kHeal, 0, kPriest, kWarrior, 1000),
      ev(Kind::kDamage, 100, kWarrior, kBoss, 10),
      // The boss heals its add: its threat counts, but it goes to no enemy.
      ev(Kind::kHeal, 200, kBoss, add(1), 800),
  });
  EXPECT_EQ(threatOf(s, kPriest), 500);
  EXPECT_EQ(threatOf(s, kBoss), 400);
  ASSERT_EQ(s.ThreatByTarget.size(), 1u);
  EXPECT_EQ(s.ThreatByTarget[0].GUID, kWarrior);
}

// The heal at 30 s drops the add from the recent list and records that time. The heal at 5 s is
// earlier than that, so it scans the whole engagement table instead. The boss, engaged at 29 s,
// has a negative age there and so passes the window test.
TEST(SpreadThreat, EnemiesLongOutOfTheWindowAreStillFoundWhenTimeGoesBack) {
  // A heal at 30 s leaves the add engaged at 0 s behind; a line that goes
  // back in time to 5 s must still find it, and a new engagement brings it
  // back for later heals.
  Summary s = run({
      ev(Kind::kDamage, 0, kWarrior, add(1), 10), ev(Kind::kDamage, 29000, kWarrior, kBoss, 10),
      ev(Kind::kHeal, 30000, kPriest, kWarrior, 200),  // 100: the boss only
      // 200: the add, 5 s after its engagement, and the boss, engaged after
      // the heal's time.
      ev(Kind::kHeal, 5000, kPriest, kWarrior, 400), ev(Kind::kDamage, 50000, kWarrior, add(1), 10),
      ev(Kind::kHeal, 51000, kPriest, kWarrior, 800),  // 400: the add only
  });
  std::vector<std::pair<std::string, double>> pairs;
  for (const ThreatPair& p : s.ThreatByTarget)
    if (p.GUID == kPriest) pairs.emplace_back(p.TargetGUID, p.Threat);
  // The add gets 100 from the second heal and 400 from the third. The boss gets 100 from each of
  // the first two; by 51 s its engagement is 22 s old and it gets nothing more.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, double>>{{add(1), 500}, {kBoss, 200}}));
}

TEST(Threat, RowsAndPairsSortWithTies) {
  // Pairs of equal threat sort by source GUID directly followed by target
  // GUID: "AB" + "A" comes before "A" + "C".
  Summary s = run({ev(Kind::kDamage, 0, "Player-2", "Creature-C", 5),
                   ev(Kind::kDamage, 0, "Player-1", "Creature-A", 5)});
  // The events come in reverse GUID order, so only the tie-break can put Player-1 first.
  ASSERT_EQ(s.Threat.size(), 2u);
  EXPECT_EQ(s.Threat[0].GUID, "Player-1");
  EXPECT_EQ(s.Threat[1].GUID, "Player-2");

  Event x = ev(Kind::kDamage, 0, "A", "C", 5);
  Event y = ev(Kind::kDamage, 0, "AB", "A", 5);
  // These GUIDs do not start with Creature, so the helper made every unit a raid player. Without a
  // hostile victim no pair would be credited.
  for (Event* e : {&x, &y}) {
    e->Source.Flags = kRaidPlayer;
    e->Dest.Flags = kHostileNPC;
  }
  Summary u = run({x, y});
  ASSERT_EQ(u.ThreatByTarget.size(), 2u);
  // Comparing source GUIDs alone would put A first; the joined texts are ABA and AC.
  EXPECT_EQ(u.ThreatByTarget[0].GUID, "AB");
  EXPECT_EQ(u.ThreatByTarget[1].GUID, "A");

  // "A" + "B" is a prefix of "AB" + "C", which comes before "A" + "BD".
  std::vector<Event> three = {ev(Kind::kDamage, 0, "A", "BD", 5),
                              ev(Kind::kDamage, 0, "AB", "C", 5),
                              ev(Kind::kDamage, 0, "A", "B", 5)};
  for (Event& e : three) {
    e.Source.Flags = kRaidPlayer;
    e.Dest.Flags = kHostileNPC;
  }
  Summary v = run(three);
  ASSERT_EQ(v.ThreatByTarget.size(), 3u);
  // The plus sign marks where the GUIDs meet. The sort itself sees AB, ABC and ABD, and the
  // shorter text comes first when it is a prefix.
  std::vector<std::string> joined;
  for (const ThreatPair& p : v.ThreatByTarget) joined.push_back(p.GUID + "+" + p.TargetGUID);
  EXPECT_EQ(joined, (std::vector<std::string>{"A+B", "AB+C", "A+BD"}));
}

TEST(Taunts, CastAndAuraWithinTheWindow) {
  struct Step {
    Kind kind;
    int64_t ms;
    std::string dst;
    int64_t spell;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<int64_t, bool>> want;  // (at_ms, pre_pull)
  };
  // An aura joins a cast at most 100 ms before it with the same source and target, and then adds
  // no row. An aura that precedes its cast finds nothing to join, so both make rows. The last case
  // yields none, as its targets are a null GUID and an empty one, and its third spell is no taunt.
  const Case cases[] = {
      {"aura 80 ms after its cast",
       {{Kind::kCastSuccess, 1000, kBoss, 355}, {Kind::kAuraApplied, 1080, kBoss, 355}},
       {{1000, false}}},
      {"aura 100 ms after",
       {{Kind::kCastSuccess, 1000, kBoss, 355}, {Kind::kAuraApplied, 1100, kBoss, 355}},
       {{1000, false}}},
      {"aura 101 ms after",
       {{Kind::kCastSuccess, 1000, kBoss, 355}, {Kind::kAuraApplied, 1101, kBoss, 355}},
       {{1000, false}, {1101, true}}},
      {"aura without a cast", {{Kind::kAuraApplied, 2500, kBoss, 355}}, {{2500, true}}},
      {"aura before its cast",
       {{Kind::kAuraApplied, 2000, kBoss, 355}, {Kind::kCastSuccess, 2010, kBoss, 355}},
       {{2000, true}, {2010, false}}},
      {"cast on another target",
       {{Kind::kCastSuccess, 1000, add(1), 355}, {Kind::kAuraApplied, 1050, kBoss, 355}},
       {{1000, false}, {1050, true}}},
      {"null GUID, no target, not a taunt",
       {{Kind::kCastSuccess, 1000, "0000000000000000", 355},
        {Kind::kAuraApplied, 1000, "", 355},
        {Kind::kCastSuccess, 1000, kBoss, 100}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Event> events;
    // The source is the same in each step, so only target and time decide whether an aura belongs
    // to a cast.
    for (const Step& st : c.steps)
      events.push_back(ev(st.kind, st.ms, kWarrior, st.dst, 0, st.spell));
    Summary s = run(events);
    std::vector<std::pair<int64_t, bool>> got;
    for (const Taunt& t : s.Taunts) got.emplace_back(t.AtMS, t.PrePull);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Taunts, AllNineSpellsAndTheRowJSON) {
  // Written out again rather than taken from the table under test, so a spell dropped there fails
  // here.
  const int64_t spells[] = {355, 694, 6795, 17735, 56222, 62124, 115546, 116189, 185245};
  for (int64_t id : spells) EXPECT_TRUE(isTauntSpell(id)) << id;
  EXPECT_FALSE(isTauntSpell(0));

  // Only the warrior is registered, so the source shows as Thane while the boss's GUID serves as
  // its name.
  units::Unit warrior{.GUID = kWarrior, .Name = "Thane", .Kind = units::Kind::kPlayer};
  Registry reg = units::RestoreRegistry({}, units::State{{warrior}});
  Options opt = DefaultOptions();
  // The options keep a pointer, so the registry must outlive the run.
  opt.Registry = &reg;
  Event cast = ev(Kind::kCastSuccess, 1234, kWarrior, kBoss, 0, 355);
  cast.Spell.Name = Text::Static("Taunt");
  // Comes 3766 ms after the cast, far beyond 100 ms, so it makes a second row marked pre_pull.
  Event aura = ev(Kind::kAuraApplied, 5000, kWarrior, kBoss, 0, 355);
  Summary s = run({cast, aura}, opt);
  ASSERT_EQ(s.Taunts.size(), 2u);
  EXPECT_EQ(json(s.Taunts[0]),
            R"({"at_ms":1234,"source_guid":"Player-1-00000002","source_name":"Thane",)"
            R"("target_guid":"Creature-0-1-1-1-2000-0000000001",)"
            R"("target_name":"Creature-0-1-1-1-2000-0000000001","spell_id":355,)"
            R"("spell_name":"Taunt"})");
  // An empty spell name is still written, and pre_pull, which the cast's row leaves out, is the
  // last key.
  EXPECT_EQ(json(s.Taunts[1]).find(R"("spell_name":"","pre_pull":true})") != std::string::npos,
            true)
      << json(s.Taunts[1]);
}

}  // namespace
}  // namespace qv::summary
