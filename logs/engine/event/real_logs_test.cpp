// The decoder over the real logs of the shared test data: every line gives
// exactly one event of a known kind, and nothing crashes. None of these
// logs has a built-in layout, so the layout is inferred from their first
// 2000 lines, as the session does; the failures are printed by message.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/reallogs/reallogs.h"

namespace qv::event {
namespace {

TEST(RealLogs, EveryLineIsOneEvent) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  for (const char* name :
       {"retail-9.0.2-v17-advanced.txt", "retail-10.0.2-v20-advanced-off.txt",
        "retail-11.0.2-v21-stamps-with-year-and-zone.txt"}) {
    SCOPED_TRACE(name);
    std::string log = reallogs::Read(dir + "/" + name);
    ASSERT_FALSE(log.empty());
    base::Result<std::vector<lexer::Line>> lexed = reallogs::Lines(log);
    ASSERT_TRUE(lexed && !lexed->empty());
    const std::vector<lexer::Line>& lines = *lexed;
    const layout::Layout lay = reallogs::LayoutOf(lines);
    // Stamps without a year take it from the session's base time.
    Decoder d = NewDecoder(lay, base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
    std::map<std::string, int64_t> failures;
    std::map<Kind, int64_t> kinds;
    for (const lexer::Line& line : lines) {
      Event ev = d.Decode(line);
      ASSERT_LT(static_cast<int>(ev.Kind), kKinds);
      EXPECT_EQ(ev.Line, line.Number);
      EXPECT_EQ(ev.Offset, line.Offset);
      if (ev.Kind == Kind::ParseError) {
        EXPECT_FALSE(ev.Error.empty());
        EXPECT_EQ(ev.Raw, line.Raw);
        failures[ev.Error.str()]++;
      }
      if (ev.Kind == Kind::Unknown) failures["unknown " + ev.Name.str()]++;
      kinds[ev.Kind]++;
    }
    int64_t total = 0;
    for (auto& [k, n] : kinds) total += n;
    EXPECT_EQ(total, static_cast<int64_t>(lines.size()));
    EXPECT_EQ(kinds[Kind::Header],
              1 + (std::string(name).find("v17") != std::string::npos));
    std::cout << name << ": " << lines.size() << " lines, layout " << lay.Name
              << " (advanced " << lay.Advanced << "), "
              << kinds[Kind::ParseError] << " parse errors, "
              << kinds[Kind::Unknown] << " unknown, " << kinds[Kind::Damage]
              << " damage, " << kinds[Kind::CombatantInfo]
              << " combatant info, clock jumps " << d.ClockJumps() << "\n";
    for (auto& [what, n] : failures)
      std::cout << "  " << n << "  " << what << "\n";
    // The inferred layout knows no absorb or miss shapes and no support
    // or split prefixes, so those lines fail or stay unknown; the damage,
    // heal, aura and cast lines decode.
    EXPECT_GT(kinds[Kind::Damage], total / 10);
    EXPECT_GT(
        kinds[Kind::Heal] + kinds[Kind::AuraApplied] + kinds[Kind::CastSuccess],
        total / 10);
  }
}

}  // namespace
}  // namespace qv::event
