// The real logs of the shared test data through lexer, decoder, registry
// and segmenter: fights come out in order, their ranges are whole lines
// that never overlap, encounters begin at their start line, and every fight
// has players. The layouts are inferred from the first 2000 lines, as the
// session does for these versions.
#include <gtest/gtest.h>

#include <iostream>

#include "logs/engine/event/decoder.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/units/registry.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::fight {
namespace {

TEST(RealLogs, FightsAreWholeOrderedRanges) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const char* name : {"retail-9.0.2-v17-advanced.txt", "retail-10.0.2-v20-advanced-off.txt",
                           "retail-11.0.2-v21-stamps-with-year-and-zone.txt"}) {
    SCOPED_TRACE(name);
    std::string log = reallogs::Read(dir + "/" + name);
    if (log.empty()) return needs::Missing("no " + std::string(name));
    base::Result<std::vector<lexer::Line>> lexed = reallogs::Lines(log);
    ASSERT_TRUE(lexed && !lexed->empty());
    const std::vector<lexer::Line>& lines = *lexed;
    layout::Layout lay = reallogs::LayoutOf(lines);

    event::Decoder dec = event::NewDecoder(lay, base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
    units::Registry reg({.ClassBySpec = &units::SpecClass()});
    Segmenter seg;
    std::vector<Fight> fights;
    int64_t starts = 0;
    for (const lexer::Line& line : lines) {
      event::Event ev = dec.Decode(line);
      if (ev.Kind == event::Kind::kEncounterStart && ev.Encounter != nullptr) ++starts;
      reg.Observe(ev);
      if (auto r = seg.Feed(ev); r.Closed) fights.push_back(*r.Closed);
    }
    if (auto f = seg.Flush(lines.back().Number + 1, static_cast<int64_t>(log.size())))
      fights.push_back(*f);

    ASSERT_FALSE(fights.empty());
    int64_t encounters = 0, prevEnd = 0;
    for (size_t i = 0; i < fights.size(); ++i) {
      const Fight& f = fights[i];
      SCOPED_TRACE(ToJSON(f).substr(0, 200));
      EXPECT_EQ(f.Index, static_cast<int64_t>(i) + 1);
      EXPECT_GE(f.StartOffset, prevEnd);
      EXPECT_LT(f.StartOffset, f.EndOffset);
      prevEnd = f.EndOffset;
      std::string_view range(log.data() + f.StartOffset, f.EndOffset - f.StartOffset);
      EXPECT_TRUE(range.ends_with("\n") || f.EndOffset == static_cast<int64_t>(log.size()));
      EXPECT_TRUE(f.StartOffset == 0 || log[f.StartOffset - 1] == '\n');
      EXPECT_FALSE(f.Players.empty());
      if (f.IsEncounter()) {
        ++encounters;
        EXPECT_NE(range.substr(0, range.find('\n')).find("ENCOUNTER_START"), std::string::npos);
      }
    }
    EXPECT_EQ(encounters, starts);
    EXPECT_FALSE(reg.Players().empty());
    std::cout << name << ": " << fights.size() << " fights (" << encounters << " encounters), "
              << reg.Size() << " units, " << reg.Players().size() << " players\n";
  }
}

}  // namespace
}  // namespace qv::fight
