/*
 * Builds events with short setter chains, feeds them to an accumulator through Add, and compares
 * the rows that Snap returns. That path covers both the per-event counting and the folding and
 * sorting done at snapshot. The order of Add calls is part of each scenario, because a completion
 * is matched with whatever start is waiting when it is given. Where no unit is registered the GUID
 * doubles as the name, so some expected rows show a GUID in their name fields.
 */
#include "logs/engine/summary/casts.h"

#include <gtest/gtest.h>

#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

using summaryfix::Acc;
using summaryfix::E;
using K = EventKind;

constexpr std::string_view kP = "Player-1-00000001";

// Returns by value because the chain works on a temporary E that dies at the end of the statement;
// a returned reference would dangle.
E cast(K kind, int64_t ms, std::string_view src = kP, int64_t spell = 133) {
  return std::move(E(kind, ms).Src(src).Spell(spell, "Fireball"));
}

// Each way a start can fail to earn time is played on one row: a completion with no start, a start
// ended by a failure, and a start replaced by a later one.
TEST(CastRows, CastTimeCountsOnlyStartsThatCompleted) {
  Acc a;
  a.Add({cast(K::kCastSuccess, 100),  // no start: no time
         cast(K::kCastStart, 1000), cast(K::kCastFailed, 1500).Failed("Interrupted"),
         cast(K::kCastSuccess, 2000),                           // the start was forgotten
         cast(K::kCastStart, 3000), cast(K::kCastStart, 3200),  // the later start counts
         cast(K::kCastSuccess, 5000), cast(K::kCastFailed, 6000)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Casts.size(), 1u);
  const CastRow& r = s.Casts[0];
  EXPECT_EQ(r.Started, 3);
  EXPECT_EQ(r.Succeeded, 3);
  EXPECT_EQ(r.Failed, 2);
  // Only 5000 - 3200 = 1800 counts. The failure at 1500 cleared the start at 1000, and the start
  // at 3200 overwrote the one at 3000, though all three still count as started.
  EXPECT_EQ(r.CastTimeMS, 1800);
  EXPECT_EQ(r.Sequence, (std::vector<int64_t>{100, 2000, 5000}));
  EXPECT_EQ(r.OwnerGUID, kP);
  // The failure at 6000 was given no text yet still gets an entry, so the reasons add up to the
  // failed count. The whole string is compared, which also pins the key order.
  EXPECT_EQ(summaryfix::JSON(r),
            R"({"guid":"Player-1-00000001","name":"Player-1-00000001",)"
            R"("owner_guid":"Player-1-00000001","spell_id":133,"spell_name":"Fireball",)"
            R"("started":3,"succeeded":3,"failed":2,"fail_reasons":{"":1,"Interrupted":1},)"
            R"("cast_time_ms":1800,"sequence":[100,2000,5000]})");
}

TEST(CastRows, SameNamedPetsOfOneOwnerMerge) {
  const std::string imp1 = "Pet-0-1-2-3-416-0000000002";
  // Sorts before imp1 although imp1 casts first below, so the merged row must take its identity
  // from GUID order and not from arrival.
  const std::string imp2 = "Pet-0-1-2-3-416-0000000001";
  const std::string other = "Pet-0-1-2-3-417-0000000003";
  const std::string wild1 = "Creature-0-1-2-3-99-0000000001";
  const std::string wild2 = "Creature-0-1-2-3-99-0000000002";
  units::Unit owner{std::string(kP), "Aria", units::Kind::kPlayer};
  units::Unit i1{imp1, "Imp", units::Kind::kPet};
  i1.OwnerGUID = std::string(kP);
  units::Unit i2 = i1;
  i2.GUID = imp2;
  units::Unit felhunter{other, "Felhunter", units::Kind::kPet};
  felhunter.OwnerGUID = std::string(kP);
  units::Unit w1{wild1, "Imp", units::Kind::kCreature};
  units::Unit w2{wild2, "Imp", units::Kind::kCreature};
  Acc a({owner, i1, i2, felhunter, w1, w2});
  a.Add({cast(K::kCastSuccess, 300, imp1, 3110), cast(K::kCastStart, 100, imp2, 3110),
         cast(K::kCastSuccess, 400, imp2, 3110), cast(K::kCastSuccess, 200, imp1, 3110),
         cast(K::kCastFailed, 500, imp1, 3110).Failed("No target"),
         cast(K::kCastFailed, 600, imp2, 3110).Failed("No target"),
         cast(K::kCastSuccess, 700, other, 3110), cast(K::kCastSuccess, 800, wild1, 3110),
         cast(K::kCastSuccess, 900, wild2, 3110)});
  Summary s = a.Snap();
  ASSERT_EQ(s.Casts.size(), 4u);
  // With no owner set, each creature is the top of its own chain, so the fold keys differ despite
  // the shared name and spell.
  EXPECT_EQ(s.Casts[0].GUID, wild1) << "creatures without an owner never merge";
  EXPECT_EQ(s.Casts[1].GUID, wild2);
  EXPECT_EQ(s.Casts[2].GUID, imp2);
  EXPECT_EQ(s.Casts[2].Succeeded, 3);
  EXPECT_EQ(s.Casts[2].Started, 1);
  EXPECT_EQ(s.Casts[2].Failed, 2);
  // From imp2 alone: its start at 100 completed at 400. Starts are matched per caster, before any
  // merging.
  EXPECT_EQ(s.Casts[2].CastTimeMS, 300);
  EXPECT_EQ(s.Casts[2].FailReasons, (std::map<std::string, int64_t>{{"No target", 2}}));
  // Appending imp1's 300 and 200 to imp2's 400 gives 400, 300, 200; the sort after folding puts
  // them in time order.
  EXPECT_EQ(s.Casts[2].Sequence, (std::vector<int64_t>{200, 300, 400}));
  EXPECT_EQ(s.Casts[2].OwnerGUID, kP);
  EXPECT_EQ(s.Casts[3].GUID, other) << "a pet of another name keeps its own row";
}

TEST(CastRows, PetCastKeepsItsOwnerActive) {
  const std::string pet = "Pet-0-1-2-3-416-0000000002";
  units::Unit imp{pet, "Imp", units::Kind::kPet};
  imp.OwnerGUID = std::string(kP);
  // The run without the pet's cast is the baseline: the 2000 ms gap is capped there, while a cast
  // at 1000 splits it into two gaps that count in full.
  for (bool petCasts : {false, true}) {
    SCOPED_TRACE(petCasts);
    Acc a({{std::string(kP), "Aria", units::Kind::kPlayer}, imp});
    a.Add(E(K::kDamage, 0).Src(kP).Dst("C-1").Spell(5).Amount(10));
    if (petCasts) a.Add(cast(K::kCastSuccess, 1000, pet, 3110));
    a.Add(E(K::kDamage, 2000).Src(kP).Dst("C-1").Spell(5).Amount(10));
    Summary s = a.Snap();
    ASSERT_EQ(s.DamageDone.size(), 1u);
    // 1.5 s for the first activity, then at most 1.5 s per gap.
    EXPECT_EQ(s.DamageDone[0].ActiveMS, petCasts ? 3500 : 3000);
  }
}

TEST(ExchangeRows, CountsThenSourceThenExtraSpellThenTarget) {
  auto kick = [](int64_t ms, std::string_view src, std::string_view dst, int64_t extra) {
    return std::move(
        E(K::kInterrupt, ms).Src(src).Dst(dst).Spell(1766, "Kick").Extra(extra, "Bolt"));
  };
  Acc a;
  for (int i = 0; i < 5; i++) a.Add(kick(i, "P-b", "C-a", 10));
  for (int i = 0; i < 3; i++) a.Add(kick(i, "P-a", "C-a", 10));
  // Equal counts from one source, with extra spells falling as targets rise, so the expected order
  // shows that the extra spell is compared before the target.
  a.Add({kick(9, "P-c", "C-a", 30), kick(9, "P-c", "C-b", 20), kick(9, "P-c", "C-c", 10)});
  Summary s = a.Snap();
  std::vector<std::tuple<std::string, std::string, int64_t, int64_t>> got;
  for (const ExchangeRow& r : s.Interrupts)
    got.emplace_back(r.SourceGUID, r.TargetGUID, r.ExtraSpellID, r.Count);
  EXPECT_EQ(got, (decltype(got){{"P-b", "C-a", 10, 5},
                                {"P-a", "C-a", 10, 3},
                                {"P-c", "C-c", 10, 1},
                                {"P-c", "C-b", 20, 1},
                                {"P-c", "C-a", 30, 1}}));
  EXPECT_TRUE(s.Dispels.empty());
  EXPECT_EQ(summaryfix::JSON(s.Interrupts[1]),
            R"({"kind":"interrupt","source_guid":"P-a","source_name":"P-a","target_guid":"C-a",)"
            R"("target_name":"C-a","spell_id":1766,"spell_name":"Kick","extra_spell_id":10,)"
            R"("extra_spell_name":"Bolt","count":3})");
}

TEST(ExchangeRows, FailedDispelIsNoDispel) {
  struct Case {
    const char* name;
    K kind;
    bool dispel;
  } cases[] = {{"SPELL_DISPEL", K::kDispel, true},
               {"SPELL_STOLEN", K::kDispel, true},
               {"SPELL_DISPEL_FAILED", K::kDispel, false},
               {"SPELL_PERIODIC_DISPEL_FAILED", K::kDispel, false},
               {"SPELL_INTERRUPT", K::kInterrupt, false}};
  // The predicate and the rows must agree for each name. The periodic failure is caught by its
  // ending alone, the interrupt by its kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event ev = E(c.kind, 0, c.name).Src("P-a").Dst("P-b").Spell(527).Extra(8092);
    EXPECT_EQ(CountsAsDispel(ev), c.dispel);
    Acc a;
    a.Add(ev);
    EXPECT_EQ(a.Snap().Dispels.size(), c.dispel ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qv::summary
