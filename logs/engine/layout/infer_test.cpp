#include <gtest/gtest.h>

#include "logs/engine/layout/layout.h"

namespace qv::layout {
namespace {

using lexer::Line;

// `count` lines of the event `name` with `params` params in all.
void add(std::vector<Line>* lines, std::string_view stamp,
         std::string_view name, int params, int count = 1) {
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
    for (const auto& [name, params] : r.lines)
      add(&lines, kStamp, name, params);
    EXPECT_EQ(Infer(lines).Advanced, r.want);
  }
}

TEST(InferTest, RowsFromCounts) {
  std::vector<Line> lines;
  lines.push_back(
      Line::FromText("7/28/2024 14:36:49.528-4  "
                     "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_"
                     "VERSION,11.1.0,PROJECT_ID,3"));
  add(&lines, kStamp, "SPELL_CAST_SUCCESS", 31, 3);
  add(&lines, kStamp, "SPELL_DAMAGE", 41, 3);
  add(&lines, kStamp, "SPELL_DAMAGE", 42, 1);
  add(&lines, kStamp, "SWING_DAMAGE", 38, 2);        // _DAMAGE of 10 again
  add(&lines, kStamp, "SPELL_PERIODIC_DAMAGE", 40);  // a smaller _DAMAGE wins
  add(&lines, kStamp, "SPELL_AURA_APPLIED", 13);
  add(&lines, kStamp, "SPELL_HEAL", 20);  // too short for the block
  add(&lines, kStamp, "UNIT_DIED", 10, 3);
  add(&lines, kStamp, "UNIT_DIED", 9, 1);
  add(&lines, kStamp, "ENCOUNTER_START", 6);
  add(&lines, kStamp, "SPELLX_DAMAGE", 14);  // no underscore after the prefix
  lines.push_back(Line::FromText(""));       // an empty first param is skipped

  const Layout l = Infer(lines);
  EXPECT_EQ(l.Name, "inferred");
  EXPECT_EQ(l.Version, 22);
  EXPECT_EQ(l.ProjectID, 3);
  EXPECT_EQ(l.Advanced, 19);
  EXPECT_TRUE(l.StampYear);  // from the first stamp, the header's
  EXPECT_TRUE(l.StampZone);
  EXPECT_FALSE(l.Verified);
  EXPECT_FALSE(l.Combatant.Present);
  EXPECT_FALSE(l.HasWidthCache());
  EXPECT_EQ(l.Prefixes.size(), 5u);

  struct Want {
    std::string suffix;
    Suffix row;
  };
  const Want want[] = {
      {"_CAST_SUCCESS", {.Params = 0, .Advanced = true}},
      {"_DAMAGE", {.Params = 9, .Advanced = true}},
      {"_AURA_APPLIED", {.Params = 1}},
      {"_HEAL", {.Params = 8, .Advanced = false}},
  };
  EXPECT_EQ(l.Suffixes.size(), std::size(want));
  for (const Want& w : want) {
    SCOPED_TRACE(w.suffix);
    const Suffix* got = l.Suffixes.Find(w.suffix);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, w.row);
  }
  EXPECT_FALSE(l.Specials.Contains("COMBAT_LOG_VERSION"));  // not counted
  ASSERT_TRUE(l.Specials.Contains("UNIT_DIED"));
  EXPECT_EQ(l.Specials.Find("UNIT_DIED")->Widths,
            (std::vector<int64_t>{9, 10}));
  EXPECT_EQ(l.Specials.Find("ENCOUNTER_START")->Widths,
            (std::vector<int64_t>{6}));
  EXPECT_EQ(l.Specials.Find("SPELLX_DAMAGE")->Widths,
            (std::vector<int64_t>{14}));
  // Inferred counts come from the rows, computed on each call.
  EXPECT_EQ(l.Widths("SPELL", "_CAST_SUCCESS").ToVector(),
            std::vector<int64_t>{31});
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
