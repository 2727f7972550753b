/*
 * Pins the behaviour of the accumulator's frame: snapshot assembly, fight times, spell names,
 * levels, combatant payloads, the options' defaults and the base threat formula. Tests build
 * events by hand at offsets from one fixed time, pass them through Add, then read either the JSON
 * of a Snapshot or the private tallies through the befriended peer struct. Events hold plain
 * pointers to their advanced blocks and combatant payloads, so each test keeps those in storage
 * that does not move while events are added.
 */
#include "logs/engine/summary/accumulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

namespace qv::summary {

// Reaches the accumulator's frame state, which no area turns into rows yet.
struct AccumulatorPeer {
  static const auto& levels(const Accumulator& a) { return a.levels_; }
  static const auto& combatants(const Accumulator& a) { return a.combatants_; }
  static size_t tracks(const Accumulator& a) { return a.auras_.tracks.size(); }
  // The aura track of (target, spell); REQUIRES: it exists.
  static const auraTrack& track(Accumulator& a, std::string_view target, int64_t spell) {
    // The lookup goes through ids_, because seedAuras inserts tracks under the numbered unit and
    // not under the GUID text. The result of find is dereferenced unchecked, so an absent pair is
    // a null dereference and not a failed expectation.
    return *a.auras_.find(a.ids_.ref(target), spell);
  }
  static const auto& spellNames(const Accumulator& a) { return a.spellNames_; }
  static size_t held(const Accumulator& a) { return a.swings_.size(); }
  static std::string name(const Accumulator& a, std::string_view g) { return a.name(g); }
  static int64_t ms(const Accumulator& a, base::Time t) { return a.ms(t); }
  static int64_t bucket(const Accumulator& a, base::Time t) { return a.bucket(t); }
};

namespace {

using namespace std::chrono_literals;

// Must not be the zero time: noteTime reads a zero start_ as "not started" and would let the first
// event replace it.
const base::Time kT0 = base::Time::FromUnix(1700000000);

event::Text T(std::string_view s) { return event::Text::Static(s); }

// GUIDs, spell and amount stay at their defaults, so such an event moves little more than the
// fight times. Adv is left alone too, and addNow dereferences it without a test, so these tests
// rely on a default event pointing at a block.
Event at(base::Duration d, EventKind kind = EventKind::kCastSuccess,
         const char* name = "SPELL_CAST_SUCCESS") {
  Event e;
  e.Time = kT0.Add(d);
  e.Kind = kind;
  e.Name = T(name);
  return e;
}

Registry registryOf(std::vector<units::Unit> list) {
  return units::RestoreRegistry({}, units::State{std::move(list)});
}

// InProgress makes Snapshot ignore End and measure the duration from the events seen.
Fight openTrash() {
  Fight f;
  f.Index = 2;
  f.Kind = "trash";
  f.Name = "Trash";
  f.InProgress = true;
  f.Start = kT0;
  f.End = kT0;
  return f;
}

Fight closedKryxis() {
  Fight f;
  f.Index = 1;
  f.Kind = "encounter";
  f.EncounterID = 2360;
  f.Name = "Kryxis the Voracious";
  f.Difficulty = 14;
  f.Kill = true;
  f.Start = kT0;
  // The extra 900 microseconds show that the duration is cut to whole milliseconds, not rounded:
  // 183500.9 ms is reported as 183500.
  f.End = kT0.Add(183500ms + 900us);
  return f;
}

// The tail of the JSON from the first list to the closing brace. A test puts its own header fields
// in front, so key order matters here as much as content.
const char* const kEmptyLists =
    R"("damage_done":[],"damage_taken":[],"healing":[],"healing_taken":[],)"
    R"("deaths":[],"auras":[],"casts":[],"interrupts":[],"dispels":[],)"
    R"("resources":[],"threat":[],"threat_by_target":[],"taunts":[],)"
    R"("combatants":[],"roster":[],"mechanics":{"table_found":false,"rows":[]},)"
    R"("phases":[]})";

TEST(Snapshot, EmptyOpenFight) {
  Accumulator acc = Accumulator::New(DefaultOptions());
  acc.Start(kT0);
  EXPECT_EQ(
      ToJSON(acc.Snapshot("0.6.5", openTrash())),
      std::string(R"({"engine_version":"0.6.5","fight_index":2,"duration_ms":0,)") + kEmptyLists);
}

TEST(Snapshot, EmptyClosedEncounter) {
  Options opt = DefaultOptions();
  opt.Mechanics = std::make_shared<const mechanics::Table>(*mechanics::Load(2360));
  Accumulator acc = Accumulator::New(opt);
  acc.Start(kT0);
  // The table's mechanics have their rows even when nothing happened.
  std::string lists = kEmptyLists;
  // Both texts are cut just before the mechanics key, since a loaded table gives that block rows
  // which the empty tail does not have. The block and the phases after it are checked separately
  // below.
  lists = lists.substr(0, lists.find(R"("mechanics")"));
  std::string got = ToJSON(acc.Snapshot("0.6.5", closedKryxis()));
  EXPECT_EQ(got.substr(0, got.find(R"("mechanics")")),
            std::string(R"({"engine_version":"0.6.5","fight_index":1,"duration_ms":183500,)"
                        R"("encounter_id":2360,"encounter_name":"Kryxis the Voracious",)"
                        R"("difficulty":14,"kill":true,)") +
                lists);
  EXPECT_NE(got.find(R"("mechanics":{"table_found":true,"rows":[{"spell_id":319654,)"),
            std::string::npos);
  EXPECT_TRUE(got.ends_with(R"(}]},"phases":[]})")) << got;
}

TEST(Snapshot, TrashWithEncounterFieldsGetsNoEncounterName) {
  Fight f = closedKryxis();
  f.Kind = "trash";
  f.Kill = false;
  Accumulator acc = Accumulator::New(DefaultOptions());
  // Start is never called and no event is added; the duration can still come from the closed
  // record. The encounter id and difficulty are copied for any fight, while the name is set only
  // when IsEncounter holds.
  Summary s = acc.Snapshot("v", f);
  EXPECT_EQ(s.EncounterName, "");
  EXPECT_EQ(s.EncounterID, 2360);
  EXPECT_EQ(s.Difficulty, 14);
  std::string json = ToJSON(s);
  EXPECT_EQ(json.find("encounter_name"), std::string::npos);
  EXPECT_EQ(json.find("\"kill\""), std::string::npos);
}

TEST(Snapshot, Duration) {
  struct Row {
    std::string name;
    bool inProgress;
    base::Duration fightLength;  // End - Start of the fight record
    bool start;                  // Start called with the fight's start
    std::vector<base::Duration> events;
    int64_t want;
  };
  // The record's times count only when the fight is closed and End lies after Start; otherwise the
  // result is end_ minus start_. With no Start, the event at 3 s sets start_ and the one at 4.2 s
  // sets end_, giving 1200. With events at 3 s and then 1 s, end_ stays at 3 s, giving 3000.
  const Row rows[] = {
      {"closed: the fight's own times", false, 5s, true, {1s, 2s}, 5000},
      {"open: the events seen", true, 5s, true, {1s, 2500ms + 999us}, 2500},
      {"closed without End after Start", false, -1s, true, {700ms}, 700},
      {"no Start: the first event starts", true, 0s, false, {3s, 4200ms}, 1200},
      {"end never moves back", true, 0s, true, {3s, 1s}, 3000},
      {"open and empty", true, 9s, true, {}, 0},
      {"closed and empty", false, 9s, false, {}, 9000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fight f = openTrash();
    f.InProgress = r.inProgress;
    f.End = kT0.Add(r.fightLength);
    Accumulator acc = Accumulator::New(DefaultOptions());
    if (r.start) acc.Start(kT0);
    for (base::Duration d : r.events) acc.Add(at(d));
    EXPECT_EQ(acc.Snapshot("v", f).DurationMS, r.want);
  }
}

TEST(Snapshot, RepeatedSnapshotGivesTheSameBytes) {
  Accumulator acc = Accumulator::New(DefaultOptions());
  acc.Start(kT0);
  // No landed event follows, so the swing is still held when the first snapshot is taken. Snapshot
  // flushes up to end_ plus 500 ms, which is beyond the 250 ms hold, and the second call then
  // finds nothing left to add.
  Event sw = at(100ms, EventKind::kDamage, "SWING_DAMAGE");
  sw.Source.GUID = T("Creature-1");
  sw.Dest.GUID = T("Player-1");
  sw.Amount = {50, true};
  acc.Add(at(10ms));
  acc.Add(sw);
  ASSERT_EQ(AccumulatorPeer::held(acc), 1u);
  std::string first = ToJSON(acc.Snapshot("0.6.5", openTrash()));
  EXPECT_EQ(AccumulatorPeer::held(acc), 0u) << "a snapshot adds the held swings";
  EXPECT_EQ(ToJSON(acc.Snapshot("0.6.5", openTrash())), first);
}

TEST(Add, SupportEventChangesNothing) {
  Accumulator acc = Accumulator::New(DefaultOptions());
  acc.Start(kT0);
  Event sw = at(0ms, EventKind::kDamage, "SWING_DAMAGE");
  acc.Add(sw);
  // At 5 s this is far past the 250 ms hold, so it would release the swing and stretch the fight
  // to 5000 ms if it got further than the first test in Add.
  Event support = at(5s, EventKind::kDamage, "SPELL_DAMAGE_SUPPORT");
  support.Supporter = T("Player-1-2");
  support.Spell = {100, T("Ebon Might"), 1};
  acc.Add(support);
  EXPECT_EQ(AccumulatorPeer::held(acc), 1u) << "no held swing is flushed";
  EXPECT_TRUE(AccumulatorPeer::spellNames(acc).empty());
  EXPECT_EQ(acc.Snapshot("v", openTrash()).DurationMS, 0);
}

TEST(Add, SpellNamesKeepTheLatestNonEmpty) {
  Accumulator acc = Accumulator::New(DefaultOptions());
  Event a = at(0ms);
  a.Spell = {7, T("Old"), 0};
  Event b = at(1ms);
  b.Spell = {7, T("New"), 0};
  Event c = at(2ms);
  c.Spell = {7, T(""), 0};
  Event zero = at(3ms);
  zero.Spell = {0, T("No spell"), 0};
  // Order matters: "New" replaces "Old", then the empty name and spell 0 both return from
  // noteSpellName before the map is touched.
  for (const Event& e : {a, b, c, zero}) acc.Add(e);
  EXPECT_EQ(AccumulatorPeer::spellNames(acc),
            (std::unordered_map<int64_t, std::string>{{7, "New"}}));
}

TEST(Add, LevelsKeepTheLargest) {
  Accumulator acc = Accumulator::New(DefaultOptions());
  // A deque, because each event keeps the address of its block and emplace_back on a deque leaves
  // earlier elements in place; a growing vector would move them.
  std::deque<event::Advanced> blocks;
  auto adv = [&](const char* guid, int64_t level, bool ok = true) {
    Event e = at(0ms);
    event::Advanced& b = blocks.emplace_back();
    b.OK = ok;
    b.InfoGUID = T(guid);
    b.Level = level;
    e.Adv = &b;
    return e;
  };
  // P-1 stays at 70 after the 60, and its 80 is ignored because the block is not OK. The empty
  // GUID gives no unit to note, and level 0 never creates an entry, so P-2 is absent.
  for (const Event& e : {adv("P-1", 70), adv("P-1", 60), adv("P-1", 80, false), adv("", 90),
                         adv("P-2", 0), adv("P-3", 12)})
    acc.Add(e);
  EXPECT_EQ(AccumulatorPeer::levels(acc), (base::StringMap<int64_t>{{"P-1", 70}, {"P-3", 12}}));
}

TEST(Add, CombatantInfoKeepsTheLatestAndSeedsAurasOnce) {
  Registry reg = registryOf({{"Player-1", "Aria", units::Kind::kPlayer}});
  Options opt = DefaultOptions();
  // Options hold only a pointer, so the registry has to outlive the accumulator; declaring it
  // first ensures that.
  opt.Registry = &reg;
  Accumulator acc = Accumulator::New(opt);
  acc.Start(kT0);

  std::deque<event::Combatant> payloads;
  auto info = [&](base::Duration d, int64_t spec, std::vector<event::Aura> auras) {
    Event e = at(d, EventKind::kCombatantInfo, "COMBATANT_INFO");
    event::Combatant& c = payloads.emplace_back();
    c.GUID = T("Player-1");
    c.SpecID = spec;
    c.Auras = std::move(auras);
    e.Combatant = &c;
    return e;
  };
  // Spell 0 is skipped, so the first payload opens two tracks. In the second, 1459 is already
  // known and is only marked seeded, which drops Player-3 as a source, while 465 opens a third
  // track at 2 s. The stored event, in contrast, is replaced whole, hence spec 63.
  acc.Add(info(1s, 62, {{T("Player-2"), 1459}, {T(""), 0}, {T("0000000000000000"), 21562}}));
  acc.Add(info(2s, 63, {{T("Player-3"), 1459}, {T("Player-1"), 465}}));

  ASSERT_EQ(AccumulatorPeer::combatants(acc).size(), 1u);
  EXPECT_EQ(AccumulatorPeer::combatants(acc).at("Player-1").Combatant->SpecID, 63);

  ASSERT_EQ(AccumulatorPeer::tracks(acc), 3u);
  const auraTrack& intellect = AccumulatorPeer::track(acc, "Player-1", 1459);
  EXPECT_TRUE(intellect.seeded);
  EXPECT_EQ(intellect.targetName, "Aria");
  EXPECT_EQ(intellect.type, "BUFF");
  EXPECT_EQ(intellect.openAt, kT0.Add(1s)) << "the first seeding stands";
  EXPECT_EQ(intellect.openSource, "Player-2");
  EXPECT_EQ(intellect.appliers, (std::vector<std::string_view>{"Player-2"}));
  const auraTrack& fortitude = AccumulatorPeer::track(acc, "Player-1", 21562);
  EXPECT_TRUE(fortitude.open);
  EXPECT_EQ(fortitude.openStacks, 1);
  EXPECT_TRUE(fortitude.appliers.empty()) << "the null GUID applies nothing";
  EXPECT_EQ(AccumulatorPeer::track(acc, "Player-1", 465).openAt, kT0.Add(2s));
}

// A unit whose record has an empty name and a unit with no record both fall back to the GUID.
// Times before the start clamp to 0, and division truncates: with 2 s buckets, 3999 ms is still in
// bucket 1 and 4 s opens bucket 2.
TEST(Helpers, NameMsAndBucket) {
  Registry reg = registryOf(
      {{"Player-1", "Aria", units::Kind::kPlayer}, {"Creature-9", "", units::Kind::kCreature}});
  Options opt = DefaultOptions();
  opt.Registry = &reg;
  opt.Bucket = 2s;
  Accumulator acc = Accumulator::New(opt);
  acc.Start(kT0);
  EXPECT_EQ(AccumulatorPeer::name(acc, "0000000000000000"), "Environment");
  EXPECT_EQ(AccumulatorPeer::name(acc, "Player-1"), "Aria");
  EXPECT_EQ(AccumulatorPeer::name(acc, "Creature-9"), "Creature-9");
  EXPECT_EQ(AccumulatorPeer::name(acc, "Pet-5"), "Pet-5");
  EXPECT_EQ(AccumulatorPeer::ms(acc, kT0.Add(-1ns)), 0);
  EXPECT_EQ(AccumulatorPeer::ms(acc, kT0.Add(1999999us)), 1999);
  EXPECT_EQ(AccumulatorPeer::bucket(acc, kT0.Add(-5s)), 0);
  EXPECT_EQ(AccumulatorPeer::bucket(acc, kT0.Add(3999ms)), 1);
  EXPECT_EQ(AccumulatorPeer::bucket(acc, kT0.Add(4s)), 2);
}

TEST(Options, WithDefaultsFillsOnlyWhatIsUnset) {
  Options o;
  // Negative values count as unset, just like fields never assigned, so Bucket and DeathWindow get
  // their defaults while the positive values stand.
  o.Bucket = -1s;
  o.ActiveGap = 3s;
  o.DeathWindow = -2;
  o.DeathHealWindow = 5;
  Options got = withDefaults(o);
  EXPECT_EQ(got.Bucket, 1s);
  EXPECT_EQ(got.ActiveGap, 3s);
  EXPECT_EQ(got.DeathWindow, 10);
  EXPECT_EQ(got.DeathHealWindow, 5);
  EXPECT_EQ(got.DeathRecapWindow, 20s);
  EXPECT_EQ(got.DeathAuraWindow, 10s);
  EXPECT_EQ(got.EngagedWindow, 10s);
  ASSERT_NE(got.Threat, nullptr);
  EXPECT_EQ(got.Threat->Version(), "base-1");
  EXPECT_FALSE(got.Threat->Complete());
  // DefaultOptions leaves the threat table null; withDefaults, which the accumulator's constructor
  // applies, supplies the base one.
  EXPECT_EQ(DefaultOptions().Threat, nullptr);
}

TEST(BaseThreat, ModifiersAndHealingCoefficient) {
  Event hit = at(0ms, EventKind::kDamage, "SPELL_DAMAGE");
  hit.Spell.ID = 5;
  hit.Amount = {1000, true};
  hit.Overkill = {200, true};
  Event heal = at(0ms, EventKind::kHeal, "SPELL_HEAL");
  heal.Spell.ID = 6;
  heal.Amount = {400, true};
  heal.Overheal = {100, true};

  BaseThreat zero;
  // Only effective amounts earn threat: 1000 less 200 overkill is 800, and 400 less 100 overheal
  // is 300, halved to 150 by the default coefficient.
  EXPECT_EQ(zero.Damage(hit), 800);
  EXPECT_EQ(zero.Healing(heal), 150);

  BaseThreat tuned;
  tuned.Modifiers = {{5, 1.5}, {6, 2}};
  tuned.HealingCoefficient = 0.25;
  EXPECT_TRUE(tuned.Complete());
  // The spell's modifier multiplies the effective amount: 800 times 1.5 is 1200. Healing takes
  // both factors, 300 times 2 times 0.25, which happens to equal the untuned 150.
  EXPECT_EQ(tuned.Damage(hit), 1200);
  EXPECT_EQ(tuned.Healing(heal), 150);
}

}  // namespace
}  // namespace qv::summary
