#include <gtest/gtest.h>

#include "logs/engine/layout/layout.h"

namespace qv::layout {
namespace {

using lexer::Line;

// `count` lines of the event `name` with `params` params in all.
void add(std::vector<Line>* lines, std::string_view stamp, std::string_view name, int params,
         int count = 1) {
  std::string text = std::string(stamp) + "  " + std::string(name);
  for (int i = 1; i < params; ++i) text += ",0";
  for (int i = 0; i < count; ++i) lines->push_back(Line::FromText(text));
}

constexpr std::string_view kStamp = "10/24 18:46:07.111";

TEST(InferTest, AdvancedBlock) {
  struct Row {
    std::string what;
    std::vector<std::pair<std::string, int>> lines;  // name, params
    int64_t want;
  };
  const Row rows[] = {
      {"cast success mostly 31",
       {{"SPELL_CAST_SUCCESS", 31},
        {"SPELL_CAST_SUCCESS", 31},
        {"SPELL_CAST_SUCCESS", 12},
        {"SWING_DAMAGE", 36}},
       19},
      {"cast success of 12 falls back to swings",
       {{"SPELL_CAST_SUCCESS", 12}, {"SWING_DAMAGE", 36}},
       17},
      {"swings of 36", {{"SWING_DAMAGE", 36}}, 17},
      {"swings of 38", {{"SWING_DAMAGE", 38}}, 19},
      {"swings of 35", {{"SWING_DAMAGE", 35}}, 17},
      {"swings of 20", {{"SWING_DAMAGE", 20}}, 0},
      {"neither", {{"UNIT_DIED", 10}}, 0},
      {"a tie takes the smaller count",
       {{"SPELL_CAST_SUCCESS", 31}, {"SPELL_CAST_SUCCESS", 29}},
       17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Line> lines;
    for (const auto& [name, params] : r.lines) add(&lines, kStamp, name, params);
    EXPECT_EQ(Infer(lines).Advanced, r.want);
  }
}

// A batch that shows no block width (auras and casts starting, as at the
// start of a pull) takes the block when the header says advanced logging
// is on and no count speaks against it.
TEST(InferTest, TheHeadersAdvancedFlagWhenNoLineShowsTheBlock) {
  auto header = [](bool advanced) {
    return Line::FromText(std::string("7/28/2024 14:36:49.528-4  COMBAT_LOG_VERSION,21,") +
                          "ADVANCED_LOG_ENABLED," + (advanced ? "1" : "0") +
                          ",BUILD_VERSION,11.0.2,PROJECT_ID,1");
  };
  struct Row {
    std::string what;
    bool advanced;
    std::vector<std::pair<std::string, int>> lines;  // name, params
    int64_t want;
  };
  const Row rows[] = {
      {"auras alone, advanced on",
       true,
       {{"SPELL_AURA_APPLIED", 13}, {"SPELL_CAST_START", 12}, {"UNIT_DIED", 10}},
       17},
      {"auras alone, advanced off", false, {{"SPELL_AURA_APPLIED", 13}}, 0},
      {"a hit with the block", true, {{"SPELL_AURA_APPLIED", 13}, {"SPELL_DAMAGE", 39}}, 17},
      {"a hit without the block", true, {{"SPELL_AURA_APPLIED", 13}, {"SPELL_DAMAGE", 22}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Line> lines{header(r.advanced)};
    for (const auto& [name, params] : r.lines) add(&lines, kStamp, name, params);
    const Layout l = Infer(lines);
    EXPECT_EQ(l.Advanced, r.want);
    if (r.want != 0) {
      EXPECT_TRUE(l.Widths("SPELL", "_DAMAGE").Contains(39));
    }
  }
}

// Block width 19: the template is retail-v22's; rows that the most common
// counts fit stay as they are, with their flags.
TEST(InferTest, RowsFromCounts) {
  std::vector<Line> lines;
  lines.push_back(
      Line::FromText("7/28/2024 14:36:49.528-4  "
                     "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_"
                     "VERSION,11.1.0,PROJECT_ID,3"));
  add(&lines, kStamp, "SPELL_CAST_SUCCESS", 31, 3);
  add(&lines, kStamp, "SPELL_DAMAGE", 41, 3);
  add(&lines, kStamp, "SPELL_DAMAGE", 42, 1);
  add(&lines, kStamp, "SWING_DAMAGE", 38, 2);
  add(&lines, kStamp, "SPELL_PERIODIC_DAMAGE", 40);  // others fit _DAMAGE
  add(&lines, kStamp, "SPELL_AURA_APPLIED", 13);
  add(&lines, kStamp, "SPELL_HEAL", 20);  // too short for the block
  add(&lines, kStamp, "UNIT_DIED", 10, 3);
  add(&lines, kStamp, "UNIT_DIED", 9, 1);
  add(&lines, kStamp, "ENCOUNTER_START", 6);
  add(&lines, kStamp, "SPELLX_DAMAGE", 14);  // no underscore after the prefix
  lines.push_back(Line::FromText(""));       // an empty first param is skipped

  const Layout l = Infer(lines);
  const Layout v22 = RetailV22();
  EXPECT_EQ(l.Name, "inferred");
  EXPECT_EQ(l.Version, 22);
  EXPECT_EQ(l.ProjectID, 3);
  EXPECT_EQ(l.Advanced, 19);
  EXPECT_TRUE(l.StampYear);  // from the first stamp, the header's
  EXPECT_TRUE(l.StampZone);
  EXPECT_FALSE(l.Verified);
  EXPECT_EQ(l.Combatant, v22.Combatant);  // none seen: the reference's
  EXPECT_FALSE(l.HasWidthCache());
  EXPECT_TRUE(l.WidthOverrides.empty());
  EXPECT_EQ(l.Prefixes, v22.Prefixes);

  EXPECT_EQ(l.Suffixes.size(), v22.Suffixes.size());
  for (const auto& [suffix, row] : v22.Suffixes) {
    if (suffix == "_HEAL") continue;
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(l.Suffixes.Contains(suffix));
    EXPECT_EQ(*l.Suffixes.Find(suffix), row);
  }
  // No _HEAL name fits the reference row: the row comes from the counts.
  EXPECT_EQ(*l.Suffixes.Find("_HEAL"), (Suffix{.Params = 8}));

  EXPECT_EQ(l.Specials.size(), v22.Specials.size() + 1);
  EXPECT_EQ(l.Specials.Find("COMBAT_LOG_VERSION")->Widths,
            std::vector<int64_t>{8});  // the header is not counted
  EXPECT_EQ(l.Specials.Find("UNIT_DIED")->Widths, (std::vector<int64_t>{9, 10}));
  EXPECT_EQ(l.Specials.Find("ENCOUNTER_START")->Widths, (std::vector<int64_t>{6}));
  EXPECT_EQ(l.Specials.Find("SPELLX_DAMAGE")->Widths, (std::vector<int64_t>{14}));
  EXPECT_EQ(l.Specials.Find("SPELL_ABSORBED")->Widths, (std::vector<int64_t>{19, 22}));
  // Inferred counts come from the rows, computed on each call, without
  // the reference's overrides.
  EXPECT_EQ(l.Widths("SPELL", "_CAST_SUCCESS").ToVector(), std::vector<int64_t>{31});
  EXPECT_EQ(l.Widths("SPELL", "_DAMAGE").ToVector(), (std::vector<int64_t>{41, 42}));
}

// Block width 17, as the real logs of versions 17, 20 and 21: the template
// is retail-v16's with the specials only retail-v22 has.
TEST(InferTest, RowsOfVersionsBefore22) {
  std::vector<Line> lines;
  add(&lines, kStamp, "SPELL_CAST_SUCCESS", 29, 3);
  add(&lines, kStamp, "SPELL_DAMAGE", 39, 2);
  add(&lines, kStamp, "SPELL_HEAL", 34, 2);
  add(&lines, kStamp, "SPELL_MISSED", 17, 2);  // the longer form is common
  add(&lines, kStamp, "SPELL_MISSED", 14, 1);
  add(&lines, kStamp, "DAMAGE_SPLIT", 39);
  add(&lines, kStamp, "SPELL_ABSORBED", 22);
  add(&lines, kStamp, "SPELL_EMPOWER_START", 12);  // retail-v16 has no row
  add(&lines, kStamp, "COMBATANT_INFO", 33, 2);
  add(&lines, kStamp, "COMBATANT_INFO", 34, 1);

  const Layout l = Infer(lines);
  const Layout v16 = RetailV16();
  EXPECT_EQ(l.Advanced, 17);
  EXPECT_EQ(l.Prefixes, v16.Prefixes);
  for (std::string_view suffix : {"_DAMAGE", "_HEAL", "_MISSED", "_SPLIT", "_CAST_SUCCESS"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(*l.Suffixes.Find(suffix), *v16.Suffixes.Find(suffix));
  }
  EXPECT_EQ(*l.Suffixes.Find("_EMPOWER_START"), (Suffix{.Params = 0}));
  EXPECT_EQ(l.Widths("SPELL", "_MISSED").ToVector(), (std::vector<int64_t>{14, 17}));
  EXPECT_EQ(l.Specials.Find("SPELL_ABSORBED")->Widths, (std::vector<int64_t>{19, 22}));
  EXPECT_TRUE(l.Specials.Contains("ARENA_MATCH_END"));  // only retail-v22's
  EXPECT_TRUE(l.Specials.Contains("PARTY_KILL"));       // never seen
  EXPECT_EQ(l.Specials.Find("COMBATANT_INFO")->Widths, (std::vector<int64_t>{33, 34}));
  EXPECT_EQ(l.Combatant, Combatant33());  // the most common count's
}

TEST(InferTest, CombatantDescription) {
  struct Row {
    std::string what;
    int cast;  // SPELL_CAST_SUCCESS params: sets the reference
    std::vector<int> combatants;
    Combatant want;
  };
  const Row rows[] = {
      {"34 under retail-v16", 29, {34}, RetailV16().Combatant},
      {"34 under retail-v22", 31, {34, 34, 33}, RetailV22().Combatant},
      {"33 under retail-v22", 31, {33}, Combatant33()},
      {"none seen", 29, {}, RetailV16().Combatant},
      {"an unknown count", 29, {40}, RetailV16().Combatant},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Line> lines;
    add(&lines, kStamp, "SPELL_CAST_SUCCESS", r.cast);
    for (int c : r.combatants) add(&lines, kStamp, "COMBATANT_INFO", c);
    EXPECT_EQ(Infer(lines).Combatant, r.want);
  }
}

TEST(InferTest, StampFlagsAndEmpty) {
  struct Row {
    std::string stamp;
    bool year, zone;
  };
  const Row rows[] = {
      {"10/24 18:46:07.111", false, false},
      {"7/28/2024 14:36:49.528-4", true, true},
      {"7/28/2024 14:36:49.528", true, false},
      {"7/28 -14:36:49", false, false},  // a sign first is no zone
      {"nospace", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stamp);
    std::vector<Line> lines;
    add(&lines, "", "UNIT_DIED", 10);  // no stamp: the first stamp counts
    add(&lines, r.stamp, "UNIT_DIED", 10);
    const Layout l = Infer(lines);
    EXPECT_EQ(l.StampYear, r.year);
    EXPECT_EQ(l.StampZone, r.zone);
  }
  // Lines handed one at a time give the same layout as the list.
  {
    std::vector<Line> lines;
    add(&lines, "7/28/2024 14:36:49.528-4", "SPELL_CAST_SUCCESS", 31, 2);
    add(&lines, kStamp, "COMBATANT_INFO", 33);
    const Layout one = Infer(lines.size(), [&](size_t i) -> const Line& {
      static Line scratch;
      scratch = lines[i];  // valid only until the next call
      return scratch;
    });
    const Layout all = Infer(lines);
    EXPECT_TRUE(one.StampYear && one.StampZone);
    EXPECT_EQ(one.Advanced, all.Advanced);
    EXPECT_EQ(one.Suffixes, all.Suffixes);
    EXPECT_EQ(one.Specials, all.Specials);
    EXPECT_EQ(one.Combatant, all.Combatant);
  }
  const Layout bare = Infer({});
  EXPECT_EQ(bare.Name, "inferred");
  EXPECT_EQ(bare.Prefixes.size(), 5u);
  EXPECT_EQ(*bare.Prefixes.Find("SWING"), 0);
  EXPECT_EQ(*bare.Prefixes.Find("SPELL_BUILDING"), 3);
  EXPECT_TRUE(bare.Suffixes.empty());
  EXPECT_TRUE(bare.Specials.empty());
  EXPECT_EQ(bare.Advanced, 0);
}

}  // namespace
}  // namespace qv::layout
