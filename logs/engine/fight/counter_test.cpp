/*
 * Drives the counter with short hand-made event streams and compares the four totals and the two
 * player lists it writes out. Small builders turn a time, a unit and its flags into one event, so
 * a scenario reads as a timeline in milliseconds. Each scenario runs on a fresh counter, because
 * the counter remembers units and open feign deaths between events. Separate tests cover the
 * lists, changed settings and a counter restored from a saved fight.
 */
#include "logs/engine/fight/counter.h"

#include <gtest/gtest.h>

#include "testing/eventfix/eventfix.h"

namespace qv::fight {
namespace {

using event::Kind;
using eventfix::Ev;

constexpr std::string_view kMe = "Player-1-00000001";
constexpr std::string_view kMate = "Player-1-00000002";
constexpr std::string_view kStranger = "Player-1-00000003";
constexpr std::string_view kMob = "Creature-0-1-1-1-100-0000000001";
// The last hex digit carries the group bit: 1 and 4 count as group, 8 does not. Rows that pass
// plain 0x10 for a player leave out every group bit, to show what the counter remembers from
// earlier events.
constexpr uint32_t fMe = 0x511, fMate = 0x514, fStranger = 0x518;
// These differ only in the second-last hex digit (4, 2, 0), so a row that swaps one for another
// changes the reaction and nothing else.
constexpr uint32_t fHostile = 0xa48, fNeutral = 0xa28, fNoReaction = 0xa08;

// The target is fixed to kMob, and the default name does not begin with SWING_, so a plain hit
// never takes back a pending death. Rows that need a sign of life use swing instead.
Ev hit(int64_t ms, std::string_view src, uint32_t sf, uint32_t df = fHostile,
       std::string_view name = "SPELL_DAMAGE") {
  return std::move(Ev(Kind::kDamage, ms, name).Src(src, "", sf).Dst(kMob, "Mob", df).Amount(10));
}
// Sets only the destination, since the counter reads the dead unit from there.
Ev died(int64_t ms, std::string_view guid, uint32_t flags, std::string_view name = "UNIT_DIED") {
  return std::move(Ev(Kind::kDeath, ms, name).Dst(guid, "", flags));
}
Ev kill(int64_t ms, uint32_t df) {
  return std::move(Ev(Kind::kPartyKill, ms).Src(kMe, "", fMe).Dst(kMob, "Mob", df));
}
// Feeds maximum health through the advanced block of a cast by the mob itself. The counter stores
// it while noting the source, before it looks at the event kind, so this must come before the
// death it should influence.
Ev maxHP(int64_t ms, int64_t hp, uint32_t flags = fNeutral) {
  return std::move(Ev(Kind::kCastSuccess, ms).Src(kMob, "Mob", flags).Adv(kMob, "", hp, hp));
}
// 5384 is the spell in the default options. The flags stay fMe even for another caster, so that
// row differs only in whose record gets the feign.
Ev feign(int64_t ms, std::string_view who = kMe) {
  return std::move(Ev(Kind::kCastSuccess, ms).Src(who, "", fMe).Spell(5384));
}
Ev swing(int64_t ms) { return hit(ms, kMe, fMe, fHostile, "SWING_DAMAGE"); }

struct Counts {
  int64_t deaths, groupDeaths, mobDeaths, groupKills;
  // EXPECT_EQ needs the comparison, and the stream operator below makes a failed row print its
  // numbers by name.
  friend bool operator==(const Counts&, const Counts&) = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{deaths " << c.deaths << ", group " << c.groupDeaths << ", mobs " << c.mobDeaths
            << ", kills " << c.groupKills << "}";
}

// Several rows sit on a boundary. With the default limit of 10, a neutral mob of 10 health is a
// critter and one of 11 is not. With the one-second feign window, a death at 1000 after a cast at
// 0 can still be taken back, and one at 1500 cannot.
TEST(Counter, Scenarios) {
  struct Row {
    const char* name;
    std::vector<Ev> events;
    // Order of the numbers: deaths, group deaths, mob deaths, group kills.
    Counts want;
  } rows[] = {
      {"a player death named UNIT_DESTROYED counts",
       {died(0, kMe, fMe, "UNIT_DESTROYED")},
       {1, 1, 0, 0}},
      {"a creature destroyed is no mob death",
       {hit(0, kMe, fMe), died(1, kMob, fHostile, "UNIT_DESTROYED"),
        died(2, kMob, fHostile, "UNIT_DISSIPATES")},
       {0, 0, 0, 0}},
      {"a player outside the group dies twice",
       {died(0, kStranger, fStranger), died(1, kStranger, fStranger)},
       {2, 0, 0, 0}},
      {"a player seen in the group before dies without group bits",
       {hit(0, kMate, fMate), died(1, kMate, 0x10)},
       {1, 1, 0, 0}},
      {"a hostile creature dying twice counts once",
       {hit(0, kMe, fMe), died(1, kMob, fHostile), died(2, kMob, fHostile)},
       {0, 0, 1, 1}},
      {"party kill then death counts once",
       {kill(0, fHostile), died(1, kMob, fHostile)},
       {0, 0, 1, 1}},
      {"neutral critter hit by the group",
       {maxHP(0, 10), hit(1, kMe, fMe, fNeutral), died(2, kMob, fNeutral)},
       {0, 0, 0, 0}},
      {"neutral creature above critter health",
       {maxHP(0, 11), hit(1, kMe, fMe, fNeutral), died(2, kMob, fNeutral)},
       {0, 0, 1, 1}},
      {"neutral creature of unknown health hit by the group",
       {hit(1, kMe, fMe, fNeutral), died(2, kMob, fNeutral)},
       {0, 0, 1, 1}},
      {"neutral creature nobody in the group hit",
       {hit(1, kStranger, fStranger, fNeutral), died(2, kMob, fNeutral)},
       {0, 0, 0, 0}},
      {"party kill of an unhit neutral creature", {kill(0, fNeutral)}, {0, 0, 1, 1}},
      {"party kill of a neutral critter", {maxHP(0, 10), kill(1, fNeutral)}, {0, 0, 0, 0}},
      {"party kill of a unit without reaction", {kill(0, fNoReaction)}, {0, 0, 0, 0}},
      {"seen hostile once, neutral at death",
       {maxHP(0, 5, fHostile), died(1, kMob, fNeutral)},
       {0, 0, 1, 0}},
      {"last hit from outside the group",
       {hit(0, kMe, fMe), hit(1, kStranger, 0x10), died(2, kMob, fHostile)},
       {0, 0, 1, 0}},
      {"feign death taken back by a swing",
       {feign(0), died(500, kMe, fMe), swing(600)},
       {0, 0, 0, 0}},
      {"feign death taken back by a cast start",
       {feign(0), died(1000, kMe, fMe), Ev(Kind::kCastStart, 1200).Src(kMe, "", fMe)},
       {0, 0, 0, 0}},
      {"a spell hit is no sign of life",
       {feign(0), died(500, kMe, fMe), hit(600, kMe, fMe)},
       {1, 1, 0, 0}},
      {"death after the feign window stays",
       {feign(0), died(1500, kMe, fMe), swing(1600)},
       {1, 1, 0, 0}},
      {"death before the feign cast stays",
       {feign(1000), died(500, kMe, fMe), swing(1600)},
       {1, 1, 0, 0}},
      {"a sign of life without a pending death", {died(0, kMe, fMe), swing(100)}, {1, 1, 0, 0}},
      {"an unconscious player or creature did not die",
       {hit(0, kMe, fMe), died(1, kMe, fMe).Critical(), died(2, kMob, fHostile).Critical()},
       {0, 0, 0, 0}},
      {"another player's feign does not cover me",
       {feign(0, kMate), died(100, kMe, fMe), swing(200)},
       {1, 1, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Counter c = NewCounter(DefaultOptions());
    for (const Ev& e : r.events) c.Observe(e);
    Fight f;
    c.Apply(&f);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Counts{f.Deaths, f.GroupDeaths, f.MobDeaths, f.GroupKills}), r.want);
  }
}

TEST(Counter, PlayersAndGroup) {
  Counter c = NewCounter(DefaultOptions());
  Fight f;
  c.Apply(&f);
  EXPECT_TRUE(f.Players.empty());
  EXPECT_TRUE(f.Group.empty());
  c.Observe(hit(0, kStranger, 0x10));
  // A heal adds to no total, yet both of its units are noted, because the counter records source
  // and destination for every kind of event.
  c.Observe(Ev(Kind::kHeal, 1).Src(kMate, "", fMate).Dst(kMe, "", fMe));
  c.Observe(Ev(Kind::kHeal, 1).Src("0000000000000000").Dst("", "", fMe));
  // Writes into the same Fight a second time; Apply clears both lists first, so nothing is
  // doubled.
  c.Apply(&f);
  // The players were seen in the order 3, 2, 1 and come out sorted.
  EXPECT_EQ(f.Players, (std::vector<std::string>{std::string(kMe), std::string(kMate),
                                                 std::string(kStranger)}));
  EXPECT_EQ(f.Group, (std::vector<std::string>{std::string(kMe), std::string(kMate)}));
}

TEST(Counter, SettingsAndRestore) {
  Options opt;
  opt.CritterMaxHP = 100;
  // An empty list is kept as it is, while an absent one would be replaced by the default spell.
  opt.FeignDeathSpells = std::vector<int64_t>{};  // no feign spells at all
  Counter c = NewCounter(opt);
  for (const Ev& e : {maxHP(0, 50), hit(1, kMe, fMe, fNeutral), died(2, kMob, fNeutral), feign(3),
                      died(4, kMe, fMe), swing(5)}) {
    c.Observe(e);
  }
  Fight f;
  c.Apply(&f);
  EXPECT_EQ(f.MobDeaths, 0);  // 50 is a critter now
  EXPECT_EQ(f.Deaths, 1);     // nothing feigned

  // A restored counter carries the numbers; the same mob dying again after
  // the restore counts again.
  Fight saved;
  saved.Players = {std::string(kMe)};
  saved.Group = {std::string(kMe)};
  saved.Deaths = 2;
  saved.GroupDeaths = 1;
  saved.MobDeaths = 3;
  saved.GroupKills = 2;
  Counter r = RestoreCounter(DefaultOptions(), saved);
  r.Observe(hit(0, kMe, fMe));
  r.Observe(died(1, kMob, fHostile));
  r.Observe(died(2, kMe, 0x10));  // a group member by the restored group
  Fight g;
  r.Apply(&g);
  // Each saved number grows by one: deaths 2 to 3, group deaths 1 to 2, mob deaths 3 to 4, kills 2
  // to 3. The kill counts because the hit at 0 made the group the mob's last attacker.
  EXPECT_EQ((Counts{g.Deaths, g.GroupDeaths, g.MobDeaths, g.GroupKills}), (Counts{3, 2, 4, 3}));
  EXPECT_EQ(g.Players, saved.Players);
}

}  // namespace
}  // namespace qv::fight
