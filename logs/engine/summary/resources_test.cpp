/*
 * Feeds hand-built events to a fresh accumulator and compares the resource rows of its snapshot
 * with figures worked out by hand, then drives `RunSeries` directly. The accumulator tests cover
 * observed power, energizes, stamps far apart or out of order, and sums at the integer limits. The
 * direct tests check run lengths past 32 bits and compare random sets with a plain vector. Rows
 * come sorted by GUID and then power type, which is what lets the tests pick them by index.
 */
#include "logs/engine/summary/resources.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::Acc;
using summaryfix::E;
using K = EventKind;

constexpr std::string_view kP = "Player-1-00000001";

// A damage event whose advanced block reports the power of `kP`. The power type is fixed at 0, so
// all such events of one test land on the same track.
E seen(int64_t ms, int64_t power, int64_t max = 100, int64_t cost = 0) {
  return std::move(E(K::kDamage, ms).Src(kP).Dst("C-1").Power(kP, 0, power, max, cost));
}

TEST(ResourceTracks, ObservationsMakeTheSeriesSpentAndZeroTime) {
  struct Case {
    const char* name;
    std::vector<E> events;
    std::vector<int64_t> series;
    int64_t spent, zeroMS, max, atMaxMS;
  };
  // In the first case, 100 to 60 and 80 to 0 spend 40 + 80 = 120, and the climb between them adds
  // nothing. Bucket 0 keeps the later 60, so no bucket stands at the maximum of 100. The two empty
  // observations are 1000 ms apart. In the second case three buckets hold 100, which gives 3000 ms
  // at maximum.
  std::vector<Case> cases = {
      {"drops, a climb and two empty observations",
       {seen(0, 100), seen(500, 60), seen(1500, 80), seen(2500, 0), seen(3500, 0)},
       {60, 80, 0, 0},
       120,
       1000,
       100,
       0},
      {"silent buckets take the power observed before them",
       {seen(200, 100), seen(3100, 90)},
       {100, 100, 100, 90},
       10,
       0,
       100,
       3000},
      {"the first silent buckets read 0; costs add to spent",
       {seen(2000, 50, 100, 30), seen(2100, 50, 100, 5)},
       {0, 0, 50},
       35,
       0,
       100,
       0},
      {"a maximum of 0 gives no time at max",
       {seen(0, 0, 0), seen(1000, 0, 0)},
       {0, 0},
       0,
       1000,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acc a;
    for (const E& e : c.events) a.Add(e);
    Summary s = a.Snap();
    ASSERT_EQ(s.Resources.size(), 1u);
    const ResourceTrack& r = s.Resources[0];
    EXPECT_EQ(r.Series, c.series);
    EXPECT_EQ(r.Spent, c.spent);
    EXPECT_EQ(r.ZeroMS, c.zeroMS);
    EXPECT_EQ(r.Max, c.max);
    EXPECT_EQ(r.AtMaxMS, c.atMaxMS);
  }
}

TEST(ResourceTracks, EnergizeGainsButDrainAndLeechDoNot) {
  Acc a({{std::string(kP), "Aria", units::Kind::kPlayer}});
  // Only the first two energizes and the last one count. Type 3 gains 30 + 20 = 50, its
  // over-energize of -4 is clamped to 0 so wasted stays 5, and its maximum stays 120 because the
  // leech's 200 is skipped. The drain would otherwise open a third track of type 7.
  a.Add(
      {E(K::kEnergize, 0).Src("P-2").Dst(kP).Energize(3, 30, 5, 100),
       E(K::kEnergize, 10).Src("P-2").Dst(kP).Energize(3, 20, -4, 120),
       E(K::kEnergize, 20, "SPELL_DRAIN").Src("C-1").Dst(kP).Energize(7, 40, 3, 140),  // as a drain
                                                                                       // line reads
       E(K::kEnergize, 30, "SPELL_PERIODIC_LEECH").Src("C-1").Dst(kP).Energize(3, 15, 2, 200),
       E(K::kEnergize, 40).Src("P-2").Dst("0000000000000000").Energize(3, 99, 0, 100),
       E(K::kEnergize, 40).Src("P-2").Dst(kP).Energize(0, 500, 0, 1000)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Resources.size(), 2u);
  const ResourceTrack& energy = s.Resources[1];
  EXPECT_EQ(energy.PowerType, 3);
  EXPECT_EQ(energy.Name, "Aria");
  EXPECT_EQ(energy.Gained, 50);
  EXPECT_EQ(energy.Wasted, 5);
  EXPECT_EQ(energy.Max, 120);
  // Energizes leave the series alone; just an advanced block writes to it.
  EXPECT_TRUE(energy.Series.empty());
  EXPECT_EQ(s.Resources[0].PowerType, 0);
  EXPECT_EQ(s.Resources[0].Gained, 500);
  EXPECT_EQ(summaryfix::JSON(energy),
            R"({"guid":"Player-1-00000001","name":"Aria","power_type":3,"series":[],)"
            R"("gained":50,"spent":0,"zero_ms":0,"max":120,"at_max_ms":0,"wasted":5})");

  EXPECT_TRUE(TakesPower(E(K::kEnergize, 0, "SPELL_DRAIN")));
  EXPECT_TRUE(TakesPower(E(K::kEnergize, 0, "SPELL_LEECH")));
  EXPECT_FALSE(TakesPower(E(K::kEnergize, 0, "SPELL_PERIODIC_ENERGIZE")));
}

// A stamp 150 years on (more than 2^32 one-second slots) and back again:
// the later observation lands in the last of a day's slots, and the one
// after it, back in time, splits the runs without running off their start.
TEST(ResourceTracks, AFarStampCostsOneSlotAndTimeMayGoBack) {
  const int64_t years150 = int64_t{150} * 365 * 24 * 3600 * 1000;
  Acc a;
  a.Add({seen(0, 100), seen(years150, 70), seen(1000, 50)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Resources.size(), 1u);
  const ResourceTrack& r = s.Resources[0];
  // The far stamp is held to the last slot, and the silent slots before it are padded with the
  // earlier 100. The event at 1000 ms then overwrites slot 1 inside that long run. Spent is 30 for
  // 100 to 70 plus 20 for 70 to 50, in the order the events arrive.
  std::vector<int64_t> want(kMaxSlots, 100);
  want[1] = 50;
  want.back() = 70;
  EXPECT_EQ(r.Series, want);
  EXPECT_EQ(r.Spent, 50);
  EXPECT_EQ(r.AtMaxMS, (kMaxSlots - 2) * 1000);
}

// Numbers from the log at the ends of the 64-bit range cap the sums.
TEST(ResourceTracks, ExtremePowersAndCostsSaturate) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  Acc a;
  // The drop from 10 to the smallest integer is already too large for 64 bits and caps at `max`;
  // the two costs added after it must leave the sum there instead of wrapping.
  a.Add({seen(0, 10), seen(100, min), seen(200, 0, 100, max), seen(300, 0, 100, max),
         E(K::kEnergize, 400).Src("P-2").Dst(kP).Energize(3, max, max, 100),
         E(K::kEnergize, 500).Src("P-2").Dst(kP).Energize(3, max, max, 100)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Resources.size(), 2u);
  EXPECT_EQ(s.Resources[0].Spent, max);
  EXPECT_EQ(s.Resources[1].Gained, max);
  EXPECT_EQ(s.Resources[1].Wasted, max);
}

// Runs past 2^32 entries keep their lengths whole.
TEST(RunSeries, RunsLongerThan32Bits) {
  const size_t far = size_t{1} << 33;
  RunSeries runs;
  runs.Set(far, 5, 7);
  // Splits the run of 7s into 3 and `far` - 4 entries around the 1, so with the final 5 there are
  // four runs. The pad goes unused, because entry 3 already exists.
  runs.Set(3, 1, 0);
  EXPECT_EQ(runs.size(), far + 1);
  EXPECT_EQ(runs.CountAtLeast(7), far - 1);
  EXPECT_EQ(runs.CountAtLeast(5), far);
  EXPECT_EQ(runs.runs(), 4u);
}

// The runs spell out the same list as a plain vector given the same sets,
// whether they land past the end or inside (times that step back).
TEST(RunSeries, MatchesAPlainList) {
  // The fixed seed repeats the same sequence on every run. With just three values, equal
  // neighbours are common, so splits and joins are both exercised.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    RunSeries runs;
    std::vector<int64_t> plain;
    for (int step = 0; step < 40; step++) {
      // May lie up to two entries past the end, so some sets need padding and others change an
      // existing entry.
      size_t i = plain.empty() ? rng() % 3 : (rng() % (plain.size() + 3));
      int64_t v = rng() % 3;
      int64_t pad = rng() % 3;
      while (plain.size() <= i) plain.push_back(plain.size() == i ? v : pad);
      plain[i] = v;
      runs.Set(i, v, pad);
      ASSERT_EQ(runs.Values(), plain);
      ASSERT_EQ(runs.size(), plain.size());
      // As few runs as the list has stretches of one value.
      size_t stretches = 0;
      // More runs than stretches would mean that a set left two equal neighbours unjoined.
      for (size_t k = 0; k < plain.size(); k++) stretches += k == 0 || plain[k] != plain[k - 1];
      ASSERT_EQ(runs.runs(), stretches);
    }
    EXPECT_EQ(runs.CountAtLeast(2), static_cast<size_t>(std::count(plain.begin(), plain.end(), 2)));
  }
  RunSeries flat;
  // Each set skips six entries, and the padding equals the value, so the single run just grows.
  for (size_t i = 0; i < 1000; i += 7) flat.Set(i, 100, 100);
  EXPECT_EQ(flat.runs(), 1u) << "a power that stands still is one run";
}

}  // namespace
}  // namespace qv::summary
