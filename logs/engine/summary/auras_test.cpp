/*
 * Feeds hand-built events to an accumulator, takes a snapshot and compares the aura rows with
 * segments, counts and uptimes worked out by hand. Events go in first and the snapshot comes last,
 * because rows exist only in the summary it returns; adding more events and taking another
 * snapshot shows how a row changes. The cases cover segment arithmetic, tracks still open at a
 * snapshot, the lifetime of the source views, naming and ordering, and tracks seeded by a
 * combatant record.
 */
#include "logs/engine/summary/auras.h"

#include <gtest/gtest.h>

#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::Acc;
using summaryfix::E;
using K = EventKind;

constexpr std::string_view kP = "Player-1-00000001";
constexpr std::string_view kQ = "Player-1-00000002";

// Target and spell are fixed, so every event built here lands on the same track. The stack count
// is passed on for doses only; other kinds ignore it.
E aura(K kind, int64_t ms, int64_t stacks = 0, std::string_view src = kQ) {
  E e(kind, ms);
  e.Src(src).Dst(kP).Spell(17, "Shield", 2).Aura("BUFF");
  if (kind == K::kAuraDose) e.Stacks(stacks);
  return e;
}

TEST(AuraTracks, SegmentsStacksAndApplications) {
  struct Case {
    const char* name;
    std::vector<E> events;
    std::vector<Segment> segments;
    int64_t applications, maxStacks, uptime;
  };
  // Segment holds its source as a view, so this string must outlive the cases that point into it.
  const std::string q(kQ);
  // In the dose-after-removal case the closed track still holds 5 stacks. The dose at 300
  // therefore opens with 5, closes at once as {300, 300, 5} and reopens with 2. Uptime is 100 +
  // 100 + 0 + 100 = 300, and the reopening makes the second application.
  std::vector<Case> cases = {
      {"applied twice is one application",
       {aura(K::kAuraApplied, 0), aura(K::kAuraApplied, 500), aura(K::kAuraRemoved, 1000)},
       {{0, 1000, 1, q}},
       1,
       1,
       1000},
      {"a removal without an application adds nothing",
       {aura(K::kAuraRemoved, 1000), aura(K::kAuraBroken, 1500)},
       {},
       0,
       0,
       0},
      {"a refresh of a closed aura opens it",
       {aura(K::kAuraRefresh, 200), aura(K::kAuraBroken, 700)},
       {{200, 700, 1, q}},
       1,
       1,
       500},
      {"doses 2, 3, 1 on an applied aura",
       {aura(K::kAuraApplied, 0), aura(K::kAuraDose, 1000, 2), aura(K::kAuraDose, 2000, 3),
        aura(K::kAuraDose, 3000, 1), aura(K::kAuraRemoved, 4000)},
       {{0, 1000, 1, q}, {1000, 2000, 2, q}, {2000, 3000, 3, q}, {3000, 4000, 1, q}},
       1,
       3,
       4000},
      {"a dose on a closed aura leaves a zero-length segment",
       {aura(K::kAuraDose, 1000, 4), aura(K::kAuraRemoved, 1500)},
       {{1000, 1000, 1, q}, {1000, 1500, 4, q}},
       1,
       4,
       500},
      {"a dose after a removal carries the stacks last held",
       {aura(K::kAuraApplied, 0), aura(K::kAuraDose, 100, 5), aura(K::kAuraRemoved, 200),
        aura(K::kAuraDose, 300, 2), aura(K::kAuraRemoved, 400)},
       {{0, 100, 1, q}, {100, 200, 5, q}, {300, 300, 5, q}, {300, 400, 2, q}},
       2,
       5,
       300},
      {"a removal logged before its application is a zero-length segment",
       {aura(K::kAuraApplied, 500), aura(K::kAuraRemoved, 400)},
       {{500, 500, 1, q}},
       1,
       1,
       0},
      {"the opening source is kept, empty ones left out",
       {aura(K::kAuraApplied, 0, 0, ""), aura(K::kAuraRemoved, 100)},
       {{0, 100, 1, ""}},
       1,
       1,
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new accumulator for each case, since all cases share one target and spell and would
    // otherwise continue the same track.
    Acc a;
    for (const E& e : c.events) a.Add(e);
    Summary s = a.Snap();
    // Holds even for the case with removals only: any aura event makes the track, which then has
    // no segments.
    ASSERT_EQ(s.Auras.size(), 1u);
    const AuraTrack& t = s.Auras[0];
    EXPECT_EQ(t.Segments, c.segments);
    EXPECT_EQ(t.Applications, c.applications);
    EXPECT_EQ(t.MaxStacks, c.maxStacks);
    EXPECT_EQ(t.UptimeMS, c.uptime);
  }
}

TEST(AuraTracks, OpenTrackRunsToTheLatestEventAtEachSnapshot) {
  Acc a;
  a.Add({aura(K::kAuraApplied, 1000), aura(K::kAuraDose, 2000, 2)});
  // An emote leaves the track alone but moves the fight's latest event, which is where the open
  // segment ends.
  a.Add(E(K::kEmote, 3500));
  Summary first = a.Snap();
  ASSERT_EQ(first.Auras.size(), 1u);
  EXPECT_EQ(first.Auras[0].Segments, (std::vector<Segment>{{1000, 2000, 1, std::string(kQ)},
                                                           {2000, 3500, 2, std::string(kQ)}}));
  EXPECT_EQ(first.Auras[0].UptimeMS, 2500);

  a.Add(E(K::kEmote, 6000));
  Summary later = a.Snap();
  EXPECT_EQ(later.Auras[0].Segments.back().EndMS, 6000);
  // The closed segment gives 1000 and the open one 6000 - 2000 = 4000. Had the first snapshot
  // stored its open stretch, that time would count twice.
  EXPECT_EQ(later.Auras[0].UptimeMS, 5000) << "the stored track is not changed by a snapshot";
}

TEST(AuraTracks, SegmentSourcesOutliveTheAccumulator) {
  // The summary of a closed fight is written after its accumulator is
  // dropped: the sources its segments view stay with it (and its copies).
  Summary kept;
  {
    Acc a;
    // The dose comes from the other unit, so the closed and the still open segment each have their
    // own source to check.
    a.Add({aura(K::kAuraApplied, 1000), aura(K::kAuraDose, 2000, 2, kP), E(K::kEmote, 3000)});
    Summary s = a.Snap();
    kept = s;
  }
  ASSERT_EQ(kept.Auras.size(), 1u);
  EXPECT_EQ(kept.Auras[0].Segments,
            (std::vector<Segment>{{1000, 2000, 1, kQ}, {2000, 3000, 2, kP}}));
  EXPECT_NE(summaryfix::JSON(kept.Auras[0]).find(R"("source_guid":"Player-1-00000001")"),
            std::string::npos);
}

TEST(AuraTracks, NamesAppliersAndOrder) {
  Acc a({{std::string(kP), "Aria", units::Kind::kPlayer}});
  // Spell 99 is added before 98 and the creature target last, so the expected order can come only
  // from sorting.
  a.Add({E(K::kAuraApplied, 0).Src("Creature-0-1-2-3-4-5").Dst(kP).Spell(99).Aura("DEBUFF"),
         E(K::kAuraApplied, 0).Src(kQ).Dst(kP).Spell(98).Aura("BUFF"),
         E(K::kAuraRefresh, 10).Src("0000000000000000").Dst(kP).Spell(98),
         E(K::kAuraApplied, 0).Src(kQ).Dst("Creature-0-1-2-3-4-9").Spell(42, "Sunder")});
  Summary s = a.Snap();
  ASSERT_EQ(s.Auras.size(), 3u);
  // Ordered by target GUID, then spell id.
  EXPECT_EQ(s.Auras[0].TargetGUID, "Creature-0-1-2-3-4-9");
  EXPECT_EQ(s.Auras[1].SpellID, 98);
  EXPECT_EQ(s.Auras[2].SpellID, 99);
  EXPECT_EQ(s.Auras[1].Name, "Spell #98");
  EXPECT_EQ(s.Auras[1].TargetName, "Aria");
  EXPECT_EQ(s.Auras[1].Appliers, std::vector<std::string>{std::string(kQ)})
      << "the null GUID applies nothing";

  // A name seen later on any event of the fight names the track.
  a.Add(E(K::kDamage, 20).Src(kQ).Dst(kP).Spell(98, "Flame Shock").Amount(5));
  // The damage event does not touch the track; its empty name is looked up among the fight's spell
  // names when rows are built.
  EXPECT_EQ(a.Snap().Auras[1].Name, "Flame Shock");
}

TEST(AuraTracks, SeededTrackIsCompletedByItsFirstNamedEvent) {
  event::Combatant c;  // outlives the accumulator, which keeps the event
  c.GUID = summaryfix::T(kP);
  c.Auras = {{summaryfix::T(kQ), 17}};
  Event info = E(K::kCombatantInfo, 0, "COMBATANT_INFO");
  info.Combatant = &c;
  Acc a;
  a.Add(info);
  // The seeded track has no name yet, so even a removal fills in name, school and type before
  // closing the segment.
  a.Add({E(K::kAuraRemoved, 800).Src(kQ).Dst(kP).Spell(17, "Shield", 2).Aura("DEBUFF")});
  Summary s = a.Snap();
  ASSERT_EQ(s.Auras.size(), 1u);
  const AuraTrack& t = s.Auras[0];
  EXPECT_TRUE(t.Seeded);
  EXPECT_EQ(t.Name, "Shield");
  EXPECT_EQ(t.School, 2);
  EXPECT_EQ(t.Type, "DEBUFF");
  // Only opening a closed track counts as an application; the seeded one was already open, and a
  // removal leaves the maximum stacks at 0 too.
  EXPECT_EQ(t.Applications, 0);
  EXPECT_EQ(t.Segments, (std::vector<Segment>{{0, 800, 1, std::string(kQ)}}));
  EXPECT_EQ(summaryfix::JSON(t),
            R"({"target_guid":"Player-1-00000001","target_name":"Player-1-00000001",)"
            R"("spell_id":17,"school":2,"name":"Shield","type":"DEBUFF","applications":0,)"
            R"("max_stacks":0,"uptime_ms":800,"segments":[{"start_ms":0,"end_ms":800,)"
            R"("stacks":1,"source_guid":"Player-1-00000002"}],)"
            R"("appliers":["Player-1-00000002"],"seeded":true})");
}

}  // namespace
}  // namespace qv::summary
