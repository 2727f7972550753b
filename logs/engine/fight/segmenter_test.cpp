/*
 * Feeds hand-built events with fixed times, lines and offsets to the segmenter and checks which
 * fights come out, where their ranges begin and end, and how a saved state carries on. Small
 * builders make the recurring events, and a table of scenarios compares each closed fight as one
 * line of text. Further tests look at single feed results, the two ways to close without an event,
 * markers and JSON, restoring, and the defaults of the options. The expected values rest on the
 * default options, which the rows show to be a Gap of 5 s, a MinTrash of 3 s and a Trailing of 2
 * s.
 */
#include "logs/engine/fight/segmenter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "testing/eventfix/eventfix.h"

namespace qv::fight {
namespace {

using event::Kind;
using eventfix::At;
using eventfix::Ev;

constexpr std::string_view kMe = "Player-1-00000001";
constexpr std::string_view kMate = "Player-1-00000002";
// The mob's GUID sorts before the boss's, which fixes the order of the two markers in the expected
// JSON below.
constexpr std::string_view kMob = "Creature-0-1-1-1-100-0000000001";
constexpr std::string_view kBoss = "Creature-0-1-1-1-200-0000000002";
// The first two count as non-enemies and the third as an enemy, so an exchange between a player
// and a creature is hostile and one between the two players is not.
constexpr uint32_t fMe = 0x511, fMate = 0x514, fHostile = 0xa48;

// A hostile exchange: it opens trash when nothing is open and restarts the Gap clock.
Ev hit(int64_t ms) {
  return std::move(Ev(Kind::kDamage, ms).Src(kMe, "Me", fMe).Dst(kMob, "Mob", fHostile).Amount(1));
}
// Not hostile: it joins an open fight and can close one by its time, but never opens one or
// restarts the Gap clock.
Ev aura(int64_t ms) {
  return std::move(Ev(Kind::kAuraApplied, ms).Src(kMe, "Me", fMe).Dst(kMe, "Me", fMe));
}
// The default name equals the unit name in bossAt, so the boss watch, which is built from the
// encounter's name, picks up that unit's health.
Ev start(int64_t ms, std::string_view name = "Sikran") {
  return std::move(Ev(Kind::kEncounterStart, ms).Encounter(2898, name, 16, 20));
}
Ev end(int64_t ms, bool kill, std::string_view name = "Sikran") {
  return std::move(Ev(Kind::kEncounterEnd, ms).Encounter(2898, name, 16, 20, kill));
}
// Health is out of 1000, so an hp of 600 reads as 60 %. It is also a hostile hit, so after an
// encounter has closed it could open trash.
Ev bossAt(int64_t ms, int64_t hp) {
  return std::move(Ev(Kind::kDamage, ms)
                       .Src(kMe, "Me", fMe)
                       .Dst(kBoss, "Sikran", fHostile)
                       .Amount(1)
                       .Adv(kBoss, "", hp, 1000));
}
Ev zone(int64_t ms, int64_t id, std::string_view name) {
  return std::move(Ev(Kind::kZoneChange, ms).Zone(id, name));
}

// An empty zone leaves two spaces before "lines", which the expected strings keep. A percentage of
// -1 stands for a wipe in which no boss health was seen.
std::string describe(const Fight& f) {
  return base::Sprintf("%d %s %q %s lines %d-%d at %d-%d kill=%t pct=%v", f.Index, f.Kind, f.Name,
                       f.Zone, f.StartLine, f.EndLine, f.StartOffset, f.EndOffset, f.Kill,
                       f.BossHealthPct);
}

// Feeds the events as lines 1, 2, ... at offsets 0, 100, ..., then flushes
// at the next line; gives every closed fight described.
std::vector<std::string> run(Options opt, std::vector<Ev> events, bool flush = true) {
  Segmenter seg(opt);
  std::vector<std::string> out;
  int64_t n = 0;
  for (Ev& e : events) {
    ++n;
    FeedResult r = seg.Feed(e.At(n, (n - 1) * 100));
    if (r.Closed) out.push_back(describe(*r.Closed));
  }
  if (flush) {
    if (auto f = seg.Flush(n + 1, n * 100)) out.push_back("flush " + describe(*f));
  }
  return out;
}

TEST(Segmenter, Scenarios) {
  Options trailing0;
  trailing0.Trailing = base::Duration::zero();
  Options minTrash0;
  minTrash0.MinTrash = base::Duration::zero();
  struct Row {
    const char* name;
    Options opt;
    std::vector<Ev> events;
    std::vector<std::string> want;
  } rows[] = {
      {"a discarded trash fight uses up no index",
       {},
       {hit(0), hit(2900), hit(10000), hit(13000)},
       {R"(flush 1 trash "Trash"  lines 3-5 at 200-400 kill=false pct=0)"}},
      {"friendly exchanges, heals and other events open nothing; flags 0 is no "
       "enemy",
       minTrash0,
       {aura(0), Ev(Kind::kHeal, 1).Src(kMe, "", fMe).Dst(kMate, "", fMate).Amount(5),
        Ev(Kind::kDamage, 2).Src(kMe, "", fMe).Dst(kMate, "", fMate).Amount(5),
        Ev(Kind::kDamage, 3).Src(kMob, "", fHostile).Dst(kBoss, "", fHostile).Amount(5),
        Ev(Kind::kDamage, 4).Src(kMob, "", fHostile).Dst(kMate, "", 0).Amount(5)},
       {R"(flush 1 trash "Trash"  lines 5-6 at 400-500 kill=false pct=0)"}},
      {"an event exactly Gap after the last exchange stays, a later one closes",
       {},
       {hit(0), hit(3000), aura(8000), aura(8001), aura(9000)},
       {R"(1 trash "Trash"  lines 1-4 at 0-300 kill=false pct=0)"}},
      {"trash of 2.9 s is discarded, of 3 s kept",
       {},
       {hit(0), hit(2900), hit(10000), hit(13000), aura(20000)},
       {R"(1 trash "Trash"  lines 3-5 at 200-400 kill=false pct=0)"}},
      {"MinTrash 0 keeps every trash fight",
       minTrash0,
       {hit(0), aura(6000), hit(7000)},
       {R"(1 trash "Trash"  lines 1-2 at 0-100 kill=false pct=0)",
        R"(flush 2 trash "Trash"  lines 3-4 at 200-300 kill=false pct=0)"}},
      {"an encounter start closes trash at its line and opens the encounter",
       {},
       {hit(0), hit(4000), start(4500), bossAt(5000, 600), end(9000, false), aura(11000)},
       {R"(1 trash "Trash"  lines 1-3 at 0-200 kill=false pct=0)",
        R"(2 encounter "Sikran"  lines 3-6 at 200-500 kill=false pct=60)"}},
      {"a kill: the trailing window belongs to the encounter; the closing hit "
       "opens trash",
       {},
       {start(0), bossAt(1000, 10), end(5000, true), bossAt(6999, 0), hit(7000), hit(11000)},
       {R"(1 encounter "Sikran"  lines 1-5 at 0-400 kill=true pct=0)",
        R"(flush 2 trash "Trash"  lines 5-7 at 400-600 kill=false pct=0)"}},
      {"a wipe: the trailing window's health counts",
       {},
       {start(0), bossAt(1000, 500), end(5000, false), bossAt(6000, 300), aura(7000)},
       {R"(1 encounter "Sikran"  lines 1-5 at 0-400 kill=false pct=30)"}},
      {"Trailing 0 closes an encounter at its end line",
       trailing0,
       {start(0), bossAt(1000, 250), end(5000, false), aura(5001)},
       {R"(1 encounter "Sikran"  lines 1-3 at 0-200 kill=false pct=25)"}},
      {"an encounter end during trash joins the trash fight",
       {},
       {hit(0), end(1000, true), hit(4000)},
       {R"(flush 1 trash "Trash"  lines 1-4 at 0-300 kill=false pct=0)"}},
      {"an encounter end with nothing open changes nothing", {}, {end(0, true), aura(1)}, {}},
      {"an encounter start without its payload is an ordinary event",
       {},
       {Ev(Kind::kEncounterStart, 0), aura(1)},
       {}},
      {"an encounter start during an encounter closes it",
       {},
       {start(0, "One"), start(1000, "Two"), end(2000, true, "Two")},
       {R"(1 encounter "One"  lines 1-2 at 0-100 kill=false pct=-1)",
        R"(flush 2 encounter "Two"  lines 2-4 at 100-300 kill=true pct=0)"}},
      {"an encounter that never ends gets its health at the flush",
       {},
       {start(0), bossAt(1000, 700)},
       {R"(flush 1 encounter "Sikran"  lines 1-3 at 0-200 kill=false pct=70)"}},
      {"the zone of a fight is the one current when it opened",
       {},
       {zone(0, 1, "Old"), hit(1000), zone(2000, 2, "New"), hit(4000), hit(20000), hit(24000)},
       {R"(1 trash "Trash" Old lines 2-5 at 100-400 kill=false pct=0)",
        R"(flush 2 trash "Trash" New lines 5-7 at 400-600 kill=false pct=0)"}},
  };
  // Every row runs on a segmenter of its own, so indexes start at 1 and no zone or open fight
  // carries over.
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(run(r.opt, r.events), r.want);
  }
}

TEST(Segmenter, FeedResults) {
  Segmenter seg;
  // With nothing open a friendly aura is dropped, so every flag stays false.
  FeedResult r = seg.Feed(aura(0));
  EXPECT_FALSE(r.Assigned || r.Opened || r.Discarded || r.Closed);
  r = seg.Feed(hit(100).At(2, 100));
  EXPECT_TRUE(r.Assigned && r.Opened);
  ASSERT_NE(seg.Current(), nullptr);
  EXPECT_EQ(seg.Current()->StartLine, 2);
  // The aura joins the fight and moves its end to 200 ms, which gives the 0.1 s measured at the
  // next hit.
  r = seg.Feed(aura(200));
  EXPECT_TRUE(r.Assigned && !r.Opened);
  r = seg.Feed(hit(10000));  // closes the 0.1 s fight, discarded, opens a new one
  EXPECT_TRUE(r.Discarded && r.Opened && r.Assigned);
  EXPECT_FALSE(r.Closed);
  // The discarded fight had this index too; it was never used up.
  EXPECT_EQ(seg.Current()->Index, 1);

  Options opt;
  opt.Trailing = base::Duration::zero();
  Segmenter enc(opt);
  enc.Feed(start(0));
  // With no trailing window the end event closes the encounter at once, yet still counts as
  // assigned: it belongs to the fight in Closed, and Current is already null.
  r = enc.Feed(end(1000, true));
  EXPECT_TRUE(r.Assigned && !r.Opened && r.Closed);
  EXPECT_EQ(enc.Current(), nullptr);
}

TEST(Segmenter, CloseEnding) {
  Segmenter seg;
  seg.Feed(start(0).At(1, 0));
  EXPECT_FALSE(seg.Ending());
  // The encounter is open but has not ended, so it must survive this call.
  EXPECT_FALSE(seg.CloseEnding(9, 900));  // not ending: nothing happens
  ASSERT_NE(seg.Current(), nullptr);
  seg.Feed(end(1000, false).At(2, 100));
  EXPECT_TRUE(seg.Ending());
  auto f = seg.CloseEnding(3, 250);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->EndLine, 3);
  EXPECT_EQ(f->EndOffset, 250);
  EXPECT_FALSE(f->InProgress);
  EXPECT_FALSE(seg.Ending());
  EXPECT_EQ(seg.Current(), nullptr);
}

// The flushed fight's range reaches the next line's offset, so it holds its
// own last line.
TEST(Segmenter, FlushedFightHoldsItsLastLine) {
  Segmenter seg;
  seg.Feed(hit(0).At(1, 0));
  // The fight now lasts 4 s, long enough for the flush to keep it. Its end offset is still 57, the
  // start of this line.
  seg.Feed(hit(4000).At(2, 57));
  auto f = seg.Flush(3, 131);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->EndLine, 3);
  EXPECT_EQ(f->EndOffset, 131);
  // Closing moves the end line and offset but not the end time, which stays that of the last
  // event.
  EXPECT_EQ(f->End, At(4000));
  EXPECT_FALSE(seg.Flush(4, 200));  // nothing open any more
}

TEST(Segmenter, MarkersAndJSON) {
  Segmenter seg;
  // With nothing open this only sets the current zone, which the encounter takes over when it
  // starts.
  seg.Feed(zone(0, 2657, "Nerub-ar Palace"));
  seg.Feed(start(0).At(1, 10));
  // The marker flag 0x80 appears as 128 in the JSON.
  seg.Feed(Ev(Kind::kDamage, 100)
               .Src(kMe, "Me", fMe)
               .Dst(kBoss, "Sikran", fHostile, 0x80)
               .Amount(1)
               .Adv(kBoss, "", 400, 1000)
               .At(2, 20));
  // Here the marked unit is the source, as both sides of an event are checked. The mob is seen
  // after the boss but is listed first, because markers are ordered by GUID.
  seg.Feed(Ev(Kind::kDamage, 200)
               .Src(kMob, "Mob", fHostile, 0x1)
               .Dst(kMe, "Me", fMe, 0)
               .Amount(1)
               .At(3, 30));
  seg.Feed(Ev(Kind::kDamage, 300)
               .Src(kMe, "Me", fMe)
               .Dst(kBoss, "Renamed", fHostile, 0x2)
               .Amount(1)
               .At(4, 40));  // second sighting: not recorded
  // The mate appears only as the one who dies, and that is enough to be listed among the players
  // and the group.
  seg.Feed(Ev(Kind::kDeath, 400).Dst(kMate, "Mate", fMate).At(5, 50));

  auto open = seg.Open();
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->InProgress);
  EXPECT_EQ(open->Deaths, 1);
  // The boss was already seen at 400 of 1000, but a snapshot does not ask the watch; the
  // percentage is filled in at an encounter end or at the close.
  EXPECT_EQ(open->BossHealthPct, 0);  // no end seen yet
  EXPECT_EQ(ToJSON(*open),
            R"({"index":1,"kind":"encounter","encounter_id":2898,"name":"Sikran","difficulty":16,)"
            R"("size":20,"kill":false,"in_progress":true,"zone_id":2657,"zone":"Nerub-ar Palace",)"
            R"("start":"2025-03-04T20:00:00Z","end":"2025-03-04T20:00:00.4Z",)"
            R"("start_line":1,"end_line":5,"start_offset":10,"end_offset":50,)"
            R"("players":["Player-1-00000001","Player-1-00000002"],)"
            R"("group":["Player-1-00000001","Player-1-00000002"],)"
            R"("markers":[{"guid":"Creature-0-1-1-1-100-0000000001","name":"Mob","flag":1,)"
            R"("time":"2025-03-04T20:00:00.2Z"},{"guid":"Creature-0-1-1-1-200-0000000002",)"
            R"("name":"Sikran","flag":128,"time":"2025-03-04T20:00:00.1Z"}],)"
            R"("mob_deaths":0,"group_kills":0,"deaths":1,"group_deaths":1})");
  auto back = ReadFight(nlohmann::json::parse(ToJSON(*open)));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, *open);

  // No encounter end was fed, so close itself takes the percentage from the watch: 400 of 1000
  // gives 40.
  auto closed = seg.Flush(6, 60);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->BossHealthPct, 40);
  EXPECT_FALSE(closed->InProgress);

  // A trash fight: no encounter fields, no markers key, no percentage.
  Segmenter trash;
  trash.Feed(hit(0));
  std::string json = ToJSON(*trash.Open());
  EXPECT_EQ(json.find("markers"), std::string::npos) << json;
  EXPECT_EQ(json.find("encounter_id"), std::string::npos) << json;
  EXPECT_EQ(json.find("boss_health_pct"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("name":"Trash")"), std::string::npos) << json;
}

// Saves a fight halfway, sends the state through JSON and feeds the rest to a restored segmenter.
// The result must read as if there had been no break, with the counts from before and after added
// up.
TEST(Segmenter, StateRestoresAnOpenTrashFight) {
  Segmenter seg;
  seg.Feed(zone(0, 5, "Zone").At(1, 0));
  seg.Feed(hit(1000).At(2, 100));
  seg.Feed(Ev(Kind::kDeath, 1500).Dst(kMate, "Mate", fMate).At(3, 200));
  seg.Feed(Ev(Kind::kDeath, 1600).Dst(kMob, "Mob", fHostile).At(4, 300));

  State s = seg.State();
  base::JsonWriter w;
  WriteJSON(w, s);
  auto back = ReadState(nlohmann::json::parse(w.str()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);

  Segmenter restored = RestoreSegmenter({}, *back);
  // One death was counted before the save and one comes after, so both death counts must reach 2,
  // while the mob's death must come through from the saved record alone.
  restored.Feed(Ev(Kind::kDeath, 3000).Dst(kMe, "Me", fMe).At(5, 400));
  // This hit is 3.5 s after the one at 1000 ms, within the Gap only because the time of the last
  // hostile exchange was restored. It also brings the fight to 3.5 s, past MinTrash.
  restored.Feed(hit(4500).At(6, 500));
  auto f = restored.Flush(7, 600);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Index, 1);
  EXPECT_EQ(f->Zone, "Zone");
  EXPECT_EQ(f->StartLine, 2);
  EXPECT_EQ(f->Players, (std::vector<std::string>{std::string(kMe), std::string(kMate)}));
  EXPECT_EQ(f->Group, f->Players);
  EXPECT_EQ(f->Deaths, 2);
  EXPECT_EQ(f->GroupDeaths, 2);
  EXPECT_EQ(f->MobDeaths, 1);
  EXPECT_EQ(f->GroupKills, 1);

  // A state without an open fight, and the zero next index.
  State bare;
  // The zero is written out as it is and becomes 1 only on restoring.
  bare.Next = 0;
  base::JsonWriter bw;
  WriteJSON(bw, bare);
  // Without an open fight, a zone or an ending encounter those keys are left out, while the two
  // times are written even when unset.
  EXPECT_EQ(bw.str(),
            R"({"next":0,"last_fight":"0001-01-01T00:00:00Z","end_at":"0001-01-01T00:00:00Z"})");
  Segmenter fresh = RestoreSegmenter({}, bare);
  fresh.Feed(hit(0));
  EXPECT_EQ(fresh.Current()->Index, 1);
}

// Errors nest: a fault inside the open fight carries "fight: open: " in front of the fight
// reader's own message, so the path to the field can be read from it.
TEST(ReadState, Rejects) {
  struct Row {
    const char* json;
    const char* want;
  } rows[] = {
      {R"(7)", "fight: state is not an object"},
      {R"({"next":"x"})", "fight: next has the wrong type"},
      {R"({"last_fight":"soon"})", "fight: last_fight: "},
      {R"({"open":[]})", "fight: open: fight: a fight is not an object"},
      {R"({"open":{"markers":{}}})", "fight: open: fight: markers is not a list"},
      {R"({"open":{"markers":[{"time":3}]}})", "fight: open: fight: time is not a time"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    auto got = ReadState(nlohmann::json::parse(r.json));
    ASSERT_FALSE(got);
    // Only the beginning is compared, since a message such as the one for last_fight goes on with
    // the parser's own detail.
    EXPECT_TRUE(got.error().Message().starts_with(r.want)) << got.error().Message();
  }
}

TEST(Options, WithDefaults) {
  // Every field gets a value that must be replaced: zero where zero is no setting, negative where
  // it is.
  Options bad;
  bad.Gap = base::Duration::zero();
  bad.MinTrash = std::chrono::seconds(-1);
  bad.Trailing = std::chrono::seconds(-1);
  bad.CritterMaxHP = 0;
  bad.FeignDeathSpells.reset();
  bad.FeignDeathWindow = std::chrono::seconds(-3);
  Options got = WithDefaults(bad);
  Options def = DefaultOptions();
  EXPECT_EQ(got.Gap, def.Gap);
  EXPECT_EQ(got.MinTrash, def.MinTrash);
  EXPECT_EQ(got.Trailing, def.Trailing);
  EXPECT_EQ(got.CritterMaxHP, 10);
  EXPECT_EQ(got.FeignDeathSpells, std::vector<int64_t>{5384});
  EXPECT_EQ(got.FeignDeathWindow, def.FeignDeathWindow);

  // Zero durations and a list that is set but empty are real settings and must pass through
  // unchanged.
  Options zero;
  zero.MinTrash = zero.Trailing = base::Duration::zero();
  zero.FeignDeathSpells = std::vector<int64_t>{};
  got = WithDefaults(zero);
  EXPECT_EQ(got.MinTrash, base::Duration::zero());
  EXPECT_EQ(got.Trailing, base::Duration::zero());
  EXPECT_EQ(got.FeignDeathSpells, std::vector<int64_t>{});
}

}  // namespace
}  // namespace qv::fight
