/*
 * Checks the log generator against the lexer and decoder: a generated raid night is fed through
 * both, and the events counted by kind must match the figures the generator kept while writing.
 * The other tests check that a seed fixes the output and that stamps and quoted names have the
 * expected text and can be read back.
 */
#include "testing/logwriter/logwriter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logs/engine/event/decoder.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::logwriter {
namespace {

// Looking up a kind that never occurred adds it with a count of 0, so the tests can compare absent
// kinds directly.
struct Decoded {
  std::map<event::Kind, int64_t> kinds;
  std::vector<std::string> errors;
  int64_t lines = 0;
};

Decoded decodeAll(const std::string& log, const layout::Layout& lay) {
  Decoded out;
  // Logs without a year in their stamps take it from the base time.
  event::Decoder dec = event::NewDecoder(lay, RaidOptions{}.Start);
  lexer::Lexer lx;
  // Each line is counted whatever its kind, so lines can be held against RaidStats::Lines. At most
  // five error texts are kept, while the counts in kinds go on.
  auto fn = [&](const lexer::Line& line) {
    event::Event ev = dec.Decode(line);
    out.lines++;
    out.kinds[ev.Kind]++;
    if ((ev.Kind == event::Kind::kParseError || ev.Kind == event::Kind::kUnknown) &&
        out.errors.size() < 5) {
      out.errors.push_back(ev.Error.str() + " | " + line.Raw.substr(0, 200).data());
    }
    return base::Error();
  };
  EXPECT_TRUE(lx.Feed(log, 0, fn).ok());
  EXPECT_TRUE(lx.Flush(fn).ok());
  return out;
}

// Every line the generator writes decodes without error under its layout,
// with or without blocks, and the special lines come out as counted.
TEST(RaidNight, EveryLineDecodesUnderItsLayout) {
  struct Row {
    const char* name;
    layout::Layout lay;
    bool blocks;
  };
  layout::Layout v22off = layout::RetailV22();
  v22off.Advanced = 0;
  // The cache is rebuilt once Advanced has changed and before the layout is copied into the rows.
  v22off.BuildWidthCache();
  // In the last row the layout has no block, yet the writer still writes one, so the decoder has
  // to accept lines wider than its layout describes.
  const Row rows[] = {
      {"retail-v22 advanced", layout::RetailV22(), true},
      {"retail-v16 advanced", layout::RetailV16(), true},
      {"retail-v22 advanced off, block skipped", v22off, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RaidStats stats;
    std::string log =
        RaidNight({.Seed = 3, .Bytes = 3 << 20, .Layout = row.lay, .Blocks = row.blocks}, &stats);
    EXPECT_GE(static_cast<int64_t>(log.size()), 3 << 20);
    Decoded d = decodeAll(log, row.lay);
    EXPECT_EQ(d.lines, stats.Lines);
    EXPECT_EQ(d.kinds[event::Kind::kParseError], 0);
    EXPECT_EQ(d.kinds[event::Kind::kUnknown], 0);
    for (const std::string& e : d.errors) ADD_FAILURE() << e;
    EXPECT_EQ(d.kinds[event::Kind::kHeader], 1);
    EXPECT_EQ(d.kinds[event::Kind::kEncounterStart], stats.Encounters);
    EXPECT_EQ(d.kinds[event::Kind::kEncounterEnd], stats.Encounters);
    EXPECT_EQ(d.kinds[event::Kind::kCombatantInfo], stats.Combatants);
    EXPECT_EQ(d.kinds[event::Kind::kDeath], stats.Deaths);
    EXPECT_GT(stats.Environmental, 0);
    EXPECT_GT(stats.Encounters, 0);
    EXPECT_GT(stats.Pulls, 0);
    // The families of a raid night are all there.
    for (event::Kind k :
         {event::Kind::kDamage, event::Kind::kDamageLanded, event::Kind::kHeal,
          event::Kind::kMissed, event::Kind::kAbsorbed, event::Kind::kEnergize,
          event::Kind::kAuraApplied, event::Kind::kAuraRemoved, event::Kind::kAuraRefresh,
          event::Kind::kAuraDose, event::Kind::kCastStart, event::Kind::kCastSuccess,
          event::Kind::kInterrupt, event::Kind::kDispel, event::Kind::kSummon,
          event::Kind::kZoneChange, event::Kind::kMapChange}) {
      EXPECT_GT(d.kinds[k], 0) << event::String(k);
    }
    // The generator writes DAMAGE_SPLIT under the same condition, so a layout without the suffix
    // has none to expect.
    if (row.lay.Suffixes.Contains("_SPLIT")) {
      EXPECT_GT(d.kinds[event::Kind::kDamageSplit], 0);
    }
  }
}

// Each call starts a fresh generator, so equal output also shows that nothing carries over from
// one call to the next.
TEST(RaidNight, SameSeedSameBytes) {
  RaidOptions o{.Seed = 11, .Bytes = 1 << 20};
  EXPECT_EQ(RaidNight(o), RaidNight(o));
  RaidOptions other = o;
  other.Seed = 12;
  EXPECT_NE(RaidNight(o), RaidNight(other));
}

TEST(Writer, StampsFollowTheLayout) {
  // The last two arguments are nanoseconds and the zone in minutes: 528'000'000 becomes .528 and
  // -240 becomes -4, while 330 below becomes +5:30.
  base::Time t = base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 528'000'000, -240);
  EXPECT_EQ(Writer(layout::RetailV22()).Stamp(t), "7/28/2024 14:36:49.528-4");
  EXPECT_EQ(Writer(layout::RetailV16()).Stamp(t), "7/28 14:36:49.528");
  base::Time india = base::Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, 330);
  EXPECT_EQ(Writer(layout::RetailV22()).Stamp(india), "1/2/2024 03:04:05.000+5:30");
  layout::Layout v22 = layout::RetailV22();
  for (const base::Time& x : {t, india}) {
    // This form carries year and zone itself, so an empty base time is enough to get the same
    // instant back.
    auto back = v22.ParseStamp(Writer(v22).Stamp(x), base::Time());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->time.Equal(x));
  }
}

TEST(Writer, QuotesNamesAsTheGameDoes) {
  EXPECT_EQ(Writer::Quoted("Kael, the Last"), "\"Kael, the Last\"");
  EXPECT_EQ(Writer::Quoted(""), "nil");
  EXPECT_EQ(Writer::Quoted("a\"b"), "\"a\\\"b\"");
  // Read back, the comma and the escaped quotes inside the name must not split it: three params,
  // not four.
  lexer::Line line =
      lexer::Line::FromText("1/2 03:04:05.000  X," + Writer::Quoted("Kael, \"the\" Last") + ",y");
  ASSERT_EQ(line.Params.size(), 3u);
  EXPECT_EQ(line.Params[1], "Kael, \"the\" Last");
}

}  // namespace
}  // namespace qv::logwriter
