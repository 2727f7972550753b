/*
 * Holds the built-in layouts to fixed expected values, along with the lookups that build on them.
 * The main path is the one an event name takes: Split cuts it into a prefix and a suffix, and
 * Widths turns that pair into the list of param counts such a line may have. The same counts are
 * asked for with and without the width cache and with advanced logging off, so a cached answer
 * cannot drift from a computed one. Copies of a layout share their tables, and the last test
 * checks that a change to one copy stays there.
 */
#include "logs/engine/layout/layout.h"

#include <gtest/gtest.h>

namespace qv::layout {
namespace {

// Known is not looked at, so a name whose suffix is unknown still gets the counts for whatever
// halves Split returned.
std::vector<int64_t> widthsOf(const Layout& l, std::string_view name) {
  SplitName s = l.Split(name);
  return l.Widths(s.Prefix, s.Suffix).ToVector();
}

// Goes through Lookup with the same version and project, so the result is what a log header with
// advanced logging off would select. AdvancedOffWithoutLookup covers the other way, where the
// field is changed by hand.
Layout withAdvancedOff(Layout l) {
  Header h{.Version = l.Version, .Advanced = false, .ProjectID = l.ProjectID};
  std::optional<Layout> got = Lookup(h);
  EXPECT_TRUE(got.has_value());
  // A miss has already failed the EXPECT; the default layout lets the test run on without
  // dereferencing an empty optional.
  return got ? *got : Layout();
}

TEST(LayoutTest, BuiltinShapes) {
  struct Row {
    Layout l;
    std::string name;
    int64_t version, projectID, advanced;
    bool stampYear, stampZone, verified, combatant, cache;
    // Exact table sizes, so adding or removing an entry in a built-in table means changing the
    // number here too.
    size_t prefixes, suffixes, specials, overrides;
  };
  const Row rows[] = {
      {RetailV22(), "retail-v22", 22, 0, 19, true, true, true, true, true, 11, 34, 25, 14},
      {RetailV16(), "retail-v16", 16, 1, 17, false, false, true, true, true, 7, 29, 18, 0},
      {ClassicWiki(), "classic-wiki", 0, 0, 17, false, false, false, false, false, 5, 27, 15, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.l.Name, r.name);
    EXPECT_EQ(r.l.Version, r.version);
    EXPECT_EQ(r.l.ProjectID, r.projectID);
    EXPECT_EQ(r.l.Advanced, r.advanced);
    EXPECT_EQ(r.l.StampYear, r.stampYear);
    EXPECT_EQ(r.l.StampZone, r.stampZone);
    EXPECT_EQ(r.l.Verified, r.verified);
    EXPECT_EQ(r.l.Combatant.Present, r.combatant);
    EXPECT_EQ(r.l.HasWidthCache(), r.cache);
    EXPECT_EQ(r.l.Prefixes.size(), r.prefixes);
    EXPECT_EQ(r.l.Suffixes.size(), r.suffixes);
    EXPECT_EQ(r.l.Specials.size(), r.specials);
    EXPECT_EQ(r.l.WidthOverrides.size(), r.overrides);
    EXPECT_EQ(r.l.Combatant.StatIndex.size(), r.combatant ? 15u : 0u);
  }
  std::vector<Layout> list = Rows();
  // An ASSERT, because the indexing below would read past the end of a shorter list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "retail-v22");
  EXPECT_EQ(list[1].Name, "retail-v16");
  EXPECT_EQ(list[2].Name, "classic-wiki");

  const Combatant& v16 = RetailV16().Combatant;
  // Armor at 23 is directly followed by the spec at 24, and the indexes then run without a gap to
  // the auras at 29. A stat inserted before them would shift all of these.
  EXPECT_EQ((std::vector<int64_t>{v16.Params, v16.SpecIndex, v16.TalentIndex, v16.PvPTalentIndex,
                                  v16.BorrowIndex, v16.GearIndex, v16.AuraIndex,
                                  *v16.StatIndex.Find("crit"), *v16.StatIndex.Find("armor")}),
            (std::vector<int64_t>{34, 24, 25, 26, 27, 28, 29, 10, 23}));
  EXPECT_TRUE(v16.TalentsAreSpellIDs);
  const Combatant& v22 = RetailV22().Combatant;
  // The param count is 34 as in retail-v16, but the spec and crit each sit one place later (25 for
  // 24, 11 for 10). A BorrowIndex of 0 means the form has no such param.
  EXPECT_EQ((std::vector<int64_t>{v22.SpecIndex, v22.BorrowIndex, *v22.StatIndex.Find("crit"),
                                  *v22.StatIndex.Find("versatility")}),
            (std::vector<int64_t>{25, 0, 11, 21}));
  EXPECT_FALSE(v22.TalentsAreSpellIDs);

  // The 33-param form of 10.0 to 11.2: retail-v16's stats, no borrowed
  // power, gear and auras one param earlier.
  const Combatant c33 = Combatant33();
  EXPECT_EQ((std::vector<int64_t>{c33.Params, c33.SpecIndex, c33.TalentIndex, c33.PvPTalentIndex,
                                  c33.BorrowIndex, c33.GearIndex, c33.AuraIndex}),
            (std::vector<int64_t>{33, 24, 25, 26, 0, 27, 28}));
  EXPECT_EQ(c33.StatIndex, v16.StatIndex);
  EXPECT_TRUE(c33.Present);
  EXPECT_FALSE(c33.TalentsAreSpellIDs);
}

TEST(LayoutTest, CombatantFor) {
  const Layout v22 = RetailV22(), v16 = RetailV16();
  // Addresses are compared here: for its own count the layout hands out a pointer to its member,
  // which is valid no longer than the layout itself. The 33-param form is compared by value below,
  // as it is not that member.
  EXPECT_EQ(v22.CombatantFor(34), &v22.Combatant);
  ASSERT_NE(v22.CombatantFor(33), nullptr);
  EXPECT_EQ(*v22.CombatantFor(33), Combatant33());
  EXPECT_EQ(v22.CombatantFor(32), nullptr);
  EXPECT_EQ(v16.CombatantFor(34), &v16.Combatant);
  EXPECT_EQ(v16.CombatantFor(33), nullptr);  // only retail-v22 reads both
  // These widths must agree with the counts CombatantFor answers. A count accepted here without a
  // form there would leave a line that passes the width check but cannot be read.
  EXPECT_EQ(v22.Specials.Find("COMBATANT_INFO")->Widths, (std::vector<int64_t>{33, 34}));
  EXPECT_EQ(v16.Specials.Find("COMBATANT_INFO")->Widths, (std::vector<int64_t>{34}));
}

TEST(LayoutTest, Split) {
  struct Row {
    Layout l;
    std::string name, prefix, suffix;
    bool known;
  };
  // The longest prefix that leaves a suffix wins: SPELL_PERIODIC_HEAL gives SPELL_PERIODIC, not
  // SPELL. DAMAGE_SHIELD is itself a prefix in DAMAGE_SHIELD_MISSED, yet alone it splits as DAMAGE
  // and _SHIELD. A prefix need not end at an underscore, so SPELLX_DAMAGE leaves X_DAMAGE, which
  // is unknown. With no prefix at all, as in UNIT_DIED, both halves are empty.
  const Row rows[] = {
      {RetailV22(), "SPELL_DAMAGE", "SPELL", "_DAMAGE", true},
      {RetailV22(), "SPELL_DAMAGE_SUPPORT", "SPELL_DAMAGE", "_SUPPORT", true},
      {RetailV22(), "SPELL_PERIODIC_HEAL", "SPELL_PERIODIC", "_HEAL", true},
      {RetailV16(), "SWING_DAMAGE_LANDED", "SWING", "_DAMAGE_LANDED", true},
      {RetailV16(), "SPELLX_DAMAGE", "SPELL", "X_DAMAGE", false},
      {RetailV16(), "SPELL_UNHEARD_OF", "SPELL", "_UNHEARD_OF", false},
      {RetailV16(), "UNIT_DIED", "", "", false},
      {RetailV16(), "DAMAGE_SHIELD", "DAMAGE", "_SHIELD", true},
      {RetailV16(), "DAMAGE_SPLIT", "DAMAGE", "_SPLIT", true},
      {RetailV16(), "DAMAGE_SHIELD_MISSED", "DAMAGE_SHIELD", "_MISSED", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SplitName s = r.l.Split(r.name);
    EXPECT_EQ(s.Prefix, r.prefix);
    EXPECT_EQ(s.Suffix, r.suffix);
    EXPECT_EQ(s.Known, r.known);
  }
}

TEST(LayoutTest, Widths) {
  struct Row {
    Layout l;
    std::string name;
    std::vector<int64_t> want;
  };
  // The advanced-off rows follow from the block size. The retail-v16 block has 17 params, so
  // SPELL_DAMAGE goes from {39} to {39 - 17, 39} = {22, 39}; for retail-v22 it is 19, and
  // SPELL_HEAL goes from {36} to {17, 36}. SPELL_MISSED has no block and keeps its counts. The
  // lists are compared in order, smallest first.
  const Row rows[] = {
      {RetailV16(), "SWING_DAMAGE", {36}},
      {RetailV16(), "SPELL_DAMAGE", {39}},
      {RetailV16(), "SPELL_HEAL", {34}},
      {RetailV16(), "SPELL_MISSED", {14, 17}},
      {RetailV16(), "SPELL_AURA_APPLIED", {13, 14}},
      {RetailV16(), "SPELL_AURA_APPLIED_DOSE", {14}},
      {RetailV16(), "SPELL_AURA_BROKEN_SPELL", {16}},
      {RetailV16(), "SPELL_CAST_SUCCESS", {29}},
      {RetailV16(), "DAMAGE_SPLIT", {39, 40}},  // as the v20 and v21 logs
      {RetailV16(), "DAMAGE_SHIELD", {39, 40}},
      {RetailV16(), "DAMAGE_SHIELD_MISSED", {14, 17}},
      {RetailV22(), "SPELL_HEAL", {36}},
      {RetailV22(), "SPELL_AURA_APPLIED", {13, 14, 15}},
      {RetailV22(), "SPELL_CAST_SUCCESS", {31}},
      {RetailV22(), "SPELL_DAMAGE_SUPPORT", {42}},
      {RetailV22(), "SPELL_DAMAGE", {42}},  // an override
      {RetailV22(), "SPELL_MISSED", {15, 16, 18}},
      {RetailV22(), "SPELL_PERIODIC_DAMAGE", {42}},
      {RetailV22(), "RANGE_DAMAGE_SHIELD", {41, 42}},  // RANGE_DAMAGE + _SHIELD
      {ClassicWiki(), "SWING_DAMAGE", {35, 36}},
      {ClassicWiki(), "SWING_MISSED", {11, 13}},
      // Advanced logging off: the counts without the block, and with the
      // zero-filled block the game still writes.
      {withAdvancedOff(RetailV16()), "SPELL_DAMAGE", {22, 39}},
      {withAdvancedOff(RetailV16()), "SPELL_CAST_SUCCESS", {12, 29}},
      {withAdvancedOff(RetailV16()), "SPELL_MISSED", {14, 17}},
      {withAdvancedOff(RetailV22()), "SPELL_HEAL", {17, 36}},
      {withAdvancedOff(RetailV22()), "SPELL_DAMAGE", {42}},  // overrides stay
      {withAdvancedOff(RetailV22()), "SWING_DAMAGE", {38}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.l.Name + " " + std::to_string(r.l.Advanced) + " " + r.name);
    EXPECT_EQ(widthsOf(r.l, r.name), r.want);
    // With or without the cache, the same counts.
    Layout bare = r.l;
    // Dropped on a copy, since the rows are const. The classic-wiki layout has no cache to begin
    // with, so there both checks take the computed path.
    bare.DropWidthCache();
    EXPECT_EQ(widthsOf(bare, r.name), r.want);
  }
}

TEST(LayoutTest, WidthOfPairs) {
  const Layout v22 = RetailV22();
  EXPECT_EQ(v22.Width("SPELL", "_HEAL"), 36);
  // An unknown half adds nothing instead of failing. The numbers fit a sum of 9 common params, 3
  // for SPELL and 24 for _HEAL with its block: 9 + 3 = 12, 9 + 24 = 33, and 36 for all three.
  EXPECT_EQ(v22.Width("SPELL", "_NOT_A_SUFFIX"), 12);
  EXPECT_EQ(v22.Width("NOPE", "_HEAL"), 33);
  // Width gives the single count without the block, 36 - 19 = 17, where Widths would list 36 as
  // well.
  EXPECT_EQ(withAdvancedOff(v22).Width("SPELL", "_HEAL"), 17);
  // Separate views that are not contiguous in memory find the same row.
  const std::string prefix = "SPELL", suffix = "_CAST_SUCCESS";
  EXPECT_EQ(v22.Widths(prefix, suffix).ToVector(), std::vector<int64_t>{31});
}

// A layout restored by name, with Advanced 0 and no cache, or a copy whose
// Advanced was changed after its cache was built, still gets the right
// counts (the cache is only used for the Advanced it was built with).
TEST(LayoutTest, AdvancedOffWithoutLookup) {
  Layout restored = RetailV16();
  // The cache built for an Advanced of 17 is still attached, so the first check shows that it is
  // passed over, the second that computing works, and the third that a rebuilt cache agrees.
  restored.Advanced = 0;
  EXPECT_EQ(widthsOf(restored, "SPELL_DAMAGE"), (std::vector<int64_t>{22, 39}));
  restored.DropWidthCache();
  EXPECT_EQ(widthsOf(restored, "SPELL_DAMAGE"), (std::vector<int64_t>{22, 39}));
  restored.BuildWidthCache();
  EXPECT_EQ(widthsOf(restored, "SPELL_DAMAGE"), (std::vector<int64_t>{22, 39}));

  Layout renamed = restored;
  // With Advanced at 0 the block size has to be found through the name. An unfamiliar name gives
  // none, so the count of 39 disappears. The cache goes too, because it was built under the old
  // name for the same Advanced.
  renamed.Name = "inferred";
  renamed.DropWidthCache();
  EXPECT_EQ(widthsOf(renamed, "SPELL_DAMAGE"), (std::vector<int64_t>{22}));
}

TEST(LayoutTest, SkippedBlock) {
  struct Row {
    Layout l;
    std::string name;
    int64_t count, want;
  };
  const Layout v22off = withAdvancedOff(RetailV22());
  const Layout v16off = withAdvancedOff(RetailV16());
  // The result is how many params to pass over: the block size when the count includes the block,
  // else 0. For SPELL_HEAL, 36 is 17 + 19 and gives 19, while 17 gives 0. SPELL_DAMAGE gives 19 at
  // 42 even though its override lists no shorter count.
  const Row rows[] = {
      {v22off, "SPELL_HEAL", 36, 19},         {v22off, "SPELL_HEAL", 17, 0},
      {v22off, "SPELL_DAMAGE", 42, 19},       {v22off, "SWING_DAMAGE", 38, 19},
      {v22off, "SPELL_MISSED", 15, 0},        {v22off, "SPELL_AURA_APPLIED", 13, 0},
      {v16off, "SPELL_CAST_SUCCESS", 29, 17}, {v16off, "SPELL_CAST_SUCCESS", 12, 0},
      {RetailV22(), "SPELL_HEAL", 36, 0},  // the layout reads its block
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name + " " + std::to_string(r.count));
    SplitName s = r.l.Split(r.name);
    EXPECT_EQ(r.l.SkippedBlock(s.Prefix, s.Suffix, r.count), r.want);
  }
}

TEST(LayoutTest, AuraCarriesAmount) {
  struct Row {
    std::string suffix;
    bool want;
  };
  // Matching the start of the suffix is not enough: _AURA_BROKEN carries an amount, but
  // _AURA_BROKEN_SPELL does not. The leading underscore is part of the suffix, so AURA_APPLIED is
  // refused.
  const Row rows[] = {{"_AURA_APPLIED", true},
                      {"_AURA_REMOVED_DOSE", false},
                      {"_AURA_BROKEN_SPELL", false},
                      {"_AURA_BROKEN", true},
                      {"_HEAL", false},
                      {"AURA_APPLIED", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.suffix);
    EXPECT_EQ(AuraCarriesAmount(r.suffix), r.want);
  }
}

TEST(LayoutTest, SpecialAccepts) {
  const Layout classic = ClassicWiki();
  const Special* absorbed = classic.Specials.Find("SPELL_ABSORBED");
  ASSERT_NE(absorbed, nullptr);
  EXPECT_EQ(absorbed->Widths, (std::vector<int64_t>{18, 19, 21, 22}));
  EXPECT_TRUE(absorbed->Accepts(21));
  // The widths are a set, not a range: 20 lies between 18 and 22 but is not listed.
  EXPECT_FALSE(absorbed->Accepts(20));
  EXPECT_EQ(RetailV22().Specials.Find("ENCOUNTER_END")->Widths, (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(classic.Specials.Find("COMBATANT_INFO"), nullptr);
}

TEST(LayoutTest, CopiesShareTablesAndMutableDetaches) {
  Layout a = RetailV16();
  Layout b = a;
  EXPECT_EQ(&a.Suffixes.map(), &b.Suffixes.map());
  // Mutable must give b its own table before the write. Otherwise the entry would show up in a,
  // and in the built-in layout that later calls return.
  b.Suffixes.Mutable()["_NEW"] = Suffix{.Params = 1};
  EXPECT_FALSE(a.Suffixes.Contains("_NEW"));
  EXPECT_FALSE(RetailV16().Suffixes.Contains("_NEW"));
  EXPECT_TRUE(b.Suffixes.Contains("_NEW"));
}

}  // namespace
}  // namespace qv::layout
