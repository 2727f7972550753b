#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "logs/engine/layout/layout.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::layout {
namespace {

using lexer::Line;

TEST(HeaderTest, Parse) {
  struct Row {
    std::string line;
    std::optional<Header> want;
  };
  const Row rows[] = {
      {"COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,11.1.0,"
       "PROJECT_ID,1",
       Header{22, false, "11.1.0", 1, 8}},
      {"4/1 10:00:00.000  "
       "COMBAT_LOG_VERSION,16,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,9.0.2",
       Header{16, true, "9.0.2", 0, 6}},
      // Values are trimmed; only "1" is on; a later pair overrides.
      {"COMBAT_LOG_VERSION, 16 ,ADVANCED_LOG_ENABLED, 1 "
       ",PROJECT_ID,2,PROJECT_ID,1",
       Header{16, true, "", 1, 8}},
      {"COMBAT_LOG_VERSION,16,ADVANCED_LOG_ENABLED,true", Header{16, false, "", 0, 4}},
      // An odd last param is ignored; unknown keys too.
      {"COMBAT_LOG_VERSION,22,OTHER,x,BUILD_VERSION", Header{22, false, "", 0, 5}},
      // Numbers: not a number reads 0, out of range the nearest limit.
      {"COMBAT_LOG_VERSION,x,PROJECT_ID,99999999999999999999", Header{0, false, "", INT64_MAX, 4}},
      {"COMBAT_LOG_VERSION,+22,PROJECT_ID,-1", Header{22, false, "", -1, 4}},
      {"COMBAT_LOG_VERSION", Header{0, false, "", 0, 1}},
      // Not headers.
      {" COMBAT_LOG_VERSION,22", std::nullopt},
      {"COMBAT_LOG_VERSION ,22", std::nullopt},
      {"SPELL_HEAL,22", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ParseHeader(Line::FromText(r.line)), r.want);
  }
}

TEST(HeaderTest, Lookup) {
  struct Row {
    Header h;
    std::string want;  // empty: no match
    int64_t advanced;
  };
  const Row rows[] = {
      {{.Version = 22, .Advanced = false, .ProjectID = 1}, "retail-v22", 0},
      {{.Version = 22, .Advanced = true, .ProjectID = 7}, "retail-v22", 19},
      {{.Version = 16, .Advanced = true, .ProjectID = 1}, "retail-v16", 17},
      {{.Version = 16, .Advanced = true, .ProjectID = 0}, "retail-v16", 17},
      {{.Version = 16, .Advanced = false, .ProjectID = 2}, "", 0},
      {{.Version = 0}, "", 0},
      {{.Version = 20, .Advanced = true, .ProjectID = 1}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.h.Version * 100 + r.h.ProjectID);
    std::optional<Layout> l = Lookup(r.h);
    ASSERT_EQ(l.has_value(), !r.want.empty());
    if (!l) continue;
    EXPECT_EQ(l->Name, r.want);
    EXPECT_EQ(l->Advanced, r.advanced);
    EXPECT_TRUE(l->HasWidthCache());
  }
  // The header of the Part's example, end to end: advanced logging off.
  std::optional<Header> h =
      ParseHeader(Line::FromText("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,0,"
                                 "BUILD_VERSION,11.1.0,PROJECT_ID,1"));
  ASSERT_TRUE(h);
  std::optional<Layout> l = Lookup(*h);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Widths("SPELL", "_HEAL").ToVector(), (std::vector<int64_t>{17, 36}));
}

// The first line of each real log is a header the built-in layouts do not
// serve; inference from its first 2000 lines accepts the usual counts.
TEST(HeaderTest, RealLogs) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  struct Row {
    std::string file;
    Header want;
  };
  const Row rows[] = {
      {"retail-9.0.2-v17-advanced.txt", {17, true, "9.0.2", 1, 8}},
      {"retail-10.0.2-v20-advanced-off.txt", {20, false, "10.0.2", 1, 8}},
      {"retail-11.0.2-v21-stamps-with-year-and-zone.txt", {21, true, "11.0.2", 1, 8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    std::ifstream in(dir + "/" + r.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open";
    std::vector<Line> lines;
    std::string text;
    while (lines.size() < 2000 && std::getline(in, text)) {
      lines.push_back(Line::FromText(text, 0, int64_t(lines.size()) + 1));
    }
    std::optional<Header> h = ParseHeader(lines.at(0));
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, r.want);
    EXPECT_FALSE(Lookup(*h));

    Layout l = Infer(lines);
    EXPECT_EQ(l.Version, r.want.Version);
    EXPECT_EQ(l.ProjectID, 1);
    // The advanced block is written even with advanced logging off.
    EXPECT_EQ(l.Advanced, 17);
    EXPECT_EQ(l.StampYear, r.want.Version == 21);
    EXPECT_EQ(l.StampZone, r.want.Version == 21);
    size_t accepted = 0;
    // A log without years needs a year to start from.
    base::Time previous;
    if (!l.StampYear) previous = base::Time::FromCivil(2020, 1, 1, 0, 0, 0, 0);
    for (const Line& line : lines) {
      SplitName s = l.Split(line.Params[0]);
      const Special* sp = l.Specials.Find(line.Params[0]);
      const int64_t n = int64_t(line.Params.size());
      if ((sp && sp->Accepts(n)) || l.Widths(s.Prefix, s.Suffix).Contains(n)) ++accepted;
      base::Result<Stamp> st = l.ParseStamp(line.Stamp, previous);
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_FALSE(st->time.Before(previous)) << line.Raw;
      EXPECT_FALSE(st->rolled);
      previous = st->time;
    }
    EXPECT_GT(accepted, lines.size() * 9 / 10);
  }
}

}  // namespace
}  // namespace qv::layout
