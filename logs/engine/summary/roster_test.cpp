// Roles, roster rows, combatant rows and metric rows of the fight summary.
#include <gtest/gtest.h>

#include <deque>

#include "logs/engine/summary/summary.h"
#include "logs/engine/units/specs.h"
#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::E;
using summaryfix::JSON;
using summaryfix::kT0;
using namespace std::chrono_literals;

// Checks the roster side of a fight summary: first the role rule on its own, then whole rows built
// from hand-made events. A Night owns a registry restored from given units and an accumulator that
// points to it. Its helpers turn short calls into events and add them at millisecond offsets from
// kT0. A test then builds a Fight over the same start time, takes a Summary with Snap, and passes
// that fight and summary on to Metrics. Expected rows are mostly compared as full JSON text, so
// key order and left-out keys are checked along with the values.
constexpr uint32_t kFriendly = 0x511;
constexpr uint32_t kHostile = 0xa48;

constexpr std::string_view kTank = "Player-1-0000000A";
constexpr std::string_view kHealer = "Player-1-0000000B";
constexpr std::string_view kStranger = "Player-1-0000000C";
constexpr std::string_view kBoss = "Creature-0-1-2-3-4-0000000001";

// The Fury pair pins the boundary of the tank-capable rule: 100 done against 101 taken is a tank,
// while 100 against 100 stays dps. Frost with 1000 healed and 1000 taken shows that a known spec
// outside the role sets never falls back to activity. The rows with an empty spec do, and there
// too a tie goes to dps.
TEST(Roles, BySpecAndByActivity) {
  struct Row {
    std::string_view spec;
    int64_t done, healed, taken;
    std::string_view want;
  } rows[] = {
      {"Protection", 0, 0, 0, "tank"},
      {"Blood", 900, 0, 10, "tank"},
      {"Brewmaster", 900, 0, 10, "tank"},
      {"Vengeance", 900, 0, 10, "tank"},
      {"Guardian", 900, 0, 10, "tank"},
      {"Restoration", 900, 10, 0, "healer"},
      {"Mistweaver", 900, 10, 0, "healer"},
      {"Preservation", 900, 10, 0, "healer"},
      {"Fury", 100, 0, 101, "tank"},
      {"Fury", 100, 0, 100, "dps"},
      {"Arms", 100, 1000, 99, "dps"},
      {"Frost", 0, 1000, 1000, "dps"},
      {"", 0, 0, 0, "dps"},
      {"", 100, 101, 0, "healer"},
      {"", 100, 100, 101, "tank"},
      {"", 100, 100, 100, "dps"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.spec) + " " + std::to_string(r.done) + "/" +
                 std::to_string(r.healed) + "/" + std::to_string(r.taken));
    EXPECT_EQ(RoleOf(r.spec, r.done, r.healed, r.taken), r.want);
  }
}

// A registry, an accumulator over it and the fight to snapshot.
class Night {
 public:
  // The registry is restored before newAcc runs, because newAcc stores its address in the
  // accumulator's options. This relies on reg_ being declared ahead of acc_.
  explicit Night(std::vector<units::Unit> units)
      : reg_(units::RestoreRegistry({}, units::State{std::move(units)})), acc_(newAcc()) {}

  void Add(Event ev) { acc_.Add(ev); }

  // A COMBATANT_INFO line of `guid`; the payload lives as long as the test
  // program.
  void Combatant(std::string_view guid, int64_t spec, int64_t itemLevel,
                 std::vector<event::Item> gear = {}, std::vector<int64_t> talents = {}) {
    // The event carries only a pointer to the payload. A deque keeps its elements in place when
    // emplace_back adds another, so pointers from earlier calls stay valid, which a growing vector
    // would not ensure.
    static std::deque<event::Combatant> payloads;
    event::Combatant& c = payloads.emplace_back();
    c.GUID = summaryfix::T(guid);
    c.SpecID = spec;
    c.ItemLevel = itemLevel;
    c.Gear = std::move(gear);
    c.Talents = std::move(talents);
    Event ev = E(EventKind::kCombatantInfo, 0, "COMBATANT_INFO");
    ev.Combatant = &c;
    acc_.Add(ev);
  }

  // Any event whose advanced block shows `guid` at `level`.
  void Level(std::string_view guid, int64_t level, int64_t ms) {
    // A static deque for the same reason as in Combatant: the event keeps the block's address
    // while later calls append more blocks.
    static std::deque<event::Advanced> blocks;
    event::Advanced& a = blocks.emplace_back();
    a.OK = true;
    a.InfoGUID = summaryfix::T(guid);
    a.Level = level;
    Event ev = E(EventKind::kCastSuccess, ms).Src(guid).Spell(1, "Cast");
    ev.Adv = &a;
    acc_.Add(ev);
  }

  void Hit(std::string_view src, std::string_view dst, int64_t ms, int64_t amount) {
    Event ev = E(EventKind::kDamage, ms).Src(src).Dst(dst).Spell(100, "Hit").Amount(amount);
    // Each side's flags follow from its GUID kind, so one helper serves both directions: a player
    // hitting the boss and the boss hitting a player.
    ev.Source.Flags = units::KindOf(src) == units::Kind::kPlayer ? kFriendly : kHostile;
    ev.Dest.Flags = units::KindOf(dst) == units::Kind::kPlayer ? kFriendly : kHostile;
    acc_.Add(ev);
  }

  void Heal(std::string_view src, std::string_view dst, int64_t ms, int64_t amount) {
    Event ev = E(EventKind::kHeal, ms).Src(src).Dst(dst).Spell(200, "Mend").Amount(amount);
    ev.Source.Flags = kFriendly;
    ev.Dest.Flags = kFriendly;
    acc_.Add(ev);
  }

  // Only the name and the encounter ID depend on `kind`; difficulty, size and kill are set for
  // trash as well. All three players are listed whether or not any event names them, which is why
  // the roster tests expect three rows even for a player who did nothing.
  Fight fight(std::string_view kind, base::Duration length) const {
    Fight f;
    f.Index = 3;
    f.Kind = std::string(kind);
    f.Name = kind == fight::KindEncounter ? "Kryxis the Voracious" : "Trash";
    f.EncounterID = kind == fight::KindEncounter ? 2360 : 0;
    f.Difficulty = 16;
    f.Size = 20;
    f.Kill = true;
    f.Start = kT0;
    f.End = kT0.Add(length);
    f.Players = {std::string(kTank), std::string(kHealer), std::string(kStranger)};
    return f;
  }

  Summary Snap(const Fight& f) { return acc_.Snapshot("0.6.5", f); }
  std::vector<MetricRow> Metrics(const Fight& f, const Summary& s) const {
    return acc_.Metrics("report-1", "0.6.5", f, s);
  }

 private:
  // Called from the constructor while acc_ does not exist yet, so it may touch reg_ only. Start
  // gets kT0, the same instant that fight() uses as the fight's start, and comes before any event
  // is added.
  Accumulator newAcc() {
    Options opt = DefaultOptions();
    opt.Registry = &reg_;
    opt.SpecNames = &units::SpecName();
    Accumulator a = Accumulator::New(opt);
    a.Start(kT0);
    return a;
  }
  // Must stay above acc_: members are built in declaration order and destroyed in reverse, so the
  // registry exists for as long as the accumulator that points to it.
  Registry reg_;
  Accumulator acc_;
};

// A spec or item level of 0 stands for a value the registry does not have.
units::Unit player(std::string_view guid, std::string_view name, std::string_view cls, int64_t spec,
                   int64_t itemLevel) {
  units::Unit u;
  u.GUID = std::string(guid);
  u.Name = std::string(name);
  u.Kind = units::Kind::kPlayer;
  u.Class = std::string(cls);
  u.ClassSource = "combatant_info";
  u.SpecID = spec;
  u.ItemLevel = itemLevel;
  return u;
}

// The tank keeps the spec and item level the registry has from an earlier
// fight; the healer's COMBATANT_INFO of this fight has item level 0, so the
// advanced level stands in; the stranger is known by its advanced level
// alone.
Night raid() {
  Night n({player(kTank, "Tanky", "Death Knight", 250, 480),
           player(kHealer, "Mendy", "Monk", 270, 470)});
  n.Combatant(kHealer, 270, 0);
  n.Level(kHealer, 75, 100);
  n.Level(kStranger, 120, 200);
  // Over the 10 s fight used below, these totals give round rates: 5000 taken is 500 dtps, 1000
  // dealt is 100 dps, and the 2000 healed is 200 hps.
  n.Hit(std::string(kBoss), std::string(kTank), 1000, 3000);
  n.Hit(std::string(kBoss), std::string(kTank), 9000, 2000);
  n.Hit(std::string(kTank), std::string(kBoss), 1000, 600);
  n.Hit(std::string(kTank), std::string(kBoss), 9000, 400);
  n.Heal(std::string(kHealer), std::string(kTank), 5000, 2000);
  n.Add(E(EventKind::kDeath, 9500).Dst(kTank));
  return n;
}

TEST(Roster, RowsOfARaid) {
  Night n = raid();
  Summary s = n.Snap(n.fight(fight::KindEncounter, 10s));
  ASSERT_EQ(s.Roster.size(), 3u);
  // The 3000 active ms are two moments of activity, at 1000 and 9000, worth 1500 ms each; 3000 of
  // 10000 ms makes 30 percent.
  EXPECT_EQ(JSON(s.Roster[0]),
            R"({"guid":"Player-1-0000000A","name":"Tanky","class":"Death Knight",)"
            R"("class_source":"combatant_info","spec_id":250,"spec":"Blood","role":"tank",)"
            R"("item_level":480,"item_level_source":"combatant_info","active_ms":3000,)"
            R"("activity_pct":30,"deaths":1,"damage_done":1000,"healing_done":0,)"
            R"("damage_taken":5000,"dps":100,"hps":0,"dtps":500})");
  EXPECT_EQ(JSON(s.Roster[1]),
            R"({"guid":"Player-1-0000000B","name":"Mendy","class":"Monk",)"
            R"("class_source":"combatant_info","spec_id":270,"spec":"Mistweaver","role":"healer",)"
            R"("item_level":75,"item_level_source":"advanced_logging","active_ms":3000,)"
            R"("activity_pct":30,"deaths":0,"damage_done":0,"healing_done":2000,)"
            R"("damage_taken":0,"dps":0,"hps":200,"dtps":0})");
  // With no registry entry, the name falls back to the GUID, and the class and spec keys are left
  // out. The role comes from activity, where all totals are 0, hence dps.
  EXPECT_EQ(JSON(s.Roster[2]),
            R"({"guid":"Player-1-0000000C","name":"Player-1-0000000C","role":"dps",)"
            R"("item_level":120,"item_level_source":"advanced_logging","active_ms":0,)"
            R"("activity_pct":0,"deaths":0,"damage_done":0,"healing_done":0,)"
            R"("damage_taken":0,"dps":0,"hps":0,"dtps":0})");

  // Each value repeats the rate the roster row already holds for its role, so the tank's 500 here
  // is its dtps from above.
  std::vector<MetricRow> m = n.Metrics(n.fight(fight::KindEncounter, 10s), s);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(JSON(m[0]),
            R"({"report_id":"report-1","fight_index":3,"player_guid":"Player-1-0000000A",)"
            R"("player_name":"Tanky","class":"Death Knight","spec_id":250,"spec":"Blood",)"
            R"("role":"tank","metric":"dtps","value":500,"active_ms":3000,"item_level":480,)"
            R"("duration_ms":10000,"encounter_id":2360,"difficulty":16,"size":20,"kill":true,)"
            R"("date":")" +
                kT0.RFC3339() + R"(","engine_version":"0.6.5"})");
  EXPECT_EQ(m[1].Metric, "hps");
  EXPECT_EQ(m[1].Value, 200);
  EXPECT_EQ(m[2].Metric, "dps");
  EXPECT_EQ(m[2].PlayerGUID, kStranger);
}

// Every event at the fight's first instant: 1500 ms of activity each.
TEST(Roster, RatesAndActivityAtShortDurations) {
  // A zero-length fight must give 0 for every rate instead of dividing by zero. At 1000 ms the
  // 1500 ms of activity would be 150 percent and is capped at 100; at 3 s it is 1500 of 3000, or
  // 50.
  struct Row {
    base::Duration length;
    double dps, hps, dtps, activity;
  } rows[] = {
      {0ms, 0, 0, 0, 0},
      {1000ms, 600, 200, 300, 100},
      {3s, 200, 200.0 / 3, 100, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length.count());
    // A fresh Night for each length keeps the totals from adding up across rows.
    Night n({player(kTank, "Tanky", "Warrior", 72, 0), player(kHealer, "Mendy", "Monk", 270, 0)});
    n.Hit(std::string(kTank), std::string(kBoss), 0, 600);
    n.Hit(std::string(kBoss), std::string(kTank), 0, 300);
    n.Heal(std::string(kHealer), std::string(kHealer), 0, 200);
    Summary s = n.Snap(n.fight(fight::KindEncounter, r.length));
    ASSERT_EQ(s.Roster.size(), 3u);
    EXPECT_EQ(s.Roster[0].Spec, "Fury");
    EXPECT_EQ(s.Roster[0].Role, "dps");  // took less than it dealt
    EXPECT_EQ(s.Roster[0].DPS, r.dps);
    EXPECT_EQ(s.Roster[0].DTPS, r.dtps);
    EXPECT_EQ(s.Roster[0].ActivityPct, r.activity);
    // EXPECT_EQ compares doubles exactly, so the 200.0 / 3 in the table has to match the computed
    // rate to the last bit.
    EXPECT_EQ(s.Roster[1].HPS, r.hps);
    EXPECT_EQ(s.Roster[1].ActivityPct, r.activity);
  }
}

// Uses the same events as the encounter test, so the fight's kind alone decides that the roster is
// filled and the metrics are empty.
TEST(Metrics, NoneForTrash) {
  Night n = raid();
  Fight f = n.fight(fight::KindTrash, 10s);
  Summary s = n.Snap(f);
  EXPECT_EQ(s.Roster.size(), 3u);
  EXPECT_TRUE(n.Metrics(f, s).empty());
}

TEST(Combatants, GearAndTalentsAsTheLineGaveThem) {
  Night n({player(kHealer, "Mendy", "Monk", 270, 470)});
  n.Combatant(kHealer, 269, 400);  // replaced by the later line
  // The item level in the row must be this line's 476, not the registry's 470. Each item leaves
  // some of its lists empty, to show that those are written as null rather than [].
  n.Combatant(kHealer, 270, 476, {{212, 480, {}, {1, 2}, {}}, {213, 472, {7}, {}, {9, 10}}});
  n.Combatant(kTank, 0, 0);
  Summary s = n.Snap(n.fight(fight::KindTrash, 10s));
  ASSERT_EQ(s.Combatants.size(), 2u);
  // The tank comes first although its line was added last, so rows do not follow the order of
  // arrival. Its spec and item level of 0 drop those keys, while the empty gear list is still
  // written as [].
  EXPECT_EQ(JSON(s.Combatants[0]),
            R"({"guid":"Player-1-0000000A","name":"Player-1-0000000A","gear":[],)"
            R"("talents":[],"raid_buffs":[],"missing_buffs":[]})");
  EXPECT_EQ(JSON(s.Combatants[1]),
            R"({"guid":"Player-1-0000000B","name":"Mendy","spec_id":270,"spec":"Mistweaver",)"
            R"("item_level":476,"gear":[)"
            R"({"ID":212,"ItemLevel":480,"Enchants":null,"BonusIDs":[1,2],"Gems":null},)"
            R"({"ID":213,"ItemLevel":472,"Enchants":[7],"BonusIDs":null,"Gems":[9,10]}],)"
            R"("talents":[],"raid_buffs":[],"missing_buffs":[]})");
}

}  // namespace
}  // namespace qv::summary
