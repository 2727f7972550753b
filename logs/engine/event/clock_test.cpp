/*
 * Checks how the decoder gives each event its time, mostly by decoding short lines built from a
 * stamp and shared unit and spell texts. A stamp may lack a year, so each is read against the time
 * before it, and the order of the lines matters. Two tests keep a second clock beside the decoder:
 * they pass each stamp to the layout's ParseStamp with the previous result and expect the same
 * times. The others look at year changes, steps back, unreadable stamps and a change of layout
 * midway.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/logwriter/logwriter.h"

namespace qv::event {
namespace {

const std::string kUnits =
    "Player-1-00000001,\"Mage-Realm\",0x511,0x0,"
    "Creature-0-1-2-3-4-0000000001,\"Boss\",0x10a48,0x0";
const std::string kSpell = "133,\"Fireball\",0x4";
// Nineteen values, the advanced block that a cast success carries under retail-v22.
const std::string kBlock19 =
    "Player-1-00000001,0000000000000000,9000,10000,11,12,13,14,15,16,0,17,18,"
    "19,"
    "10.50,-20.25,2406,3.1416,80";
// This stamp has a year and a zone and the next has neither. Both end in the two spaces that part
// a stamp from its event.
const std::string k22 = "5/11/2025 20:15:32.123-4  ";
const std::string k16 = "5/11 20:15:32.123  ";
const base::Time kBase = base::Time::FromCivil(2025, 1, 1, 0, 0, 0, 0);

TEST(Decode, ClockFollowsTheStamps) {
  // The starting time supplies the year for the first stamp, so 12/31 is read as a day of 2024.
  Decoder d = NewDecoder(layout::RetailV16(), base::Time::FromCivil(2024, 12, 30, 0, 0, 0, 0));
  auto at = [&](const std::string& stamp) {
    return d.Decode(lexer::Line::FromText(stamp + "  SPELL_CAST_START," + kUnits + "," + kSpell));
  };
  Event a = at("12/31 23:59:59.000");
  EXPECT_EQ(d.ClockJumps(), 0);  // the first stamp is never a jump
  Event b = at("12/31 23:59:58.500");
  // Half a second back counts as a jump, but the event still takes the earlier time; the clock is
  // not held at its highest value.
  EXPECT_EQ(d.ClockJumps(), 1);
  EXPECT_TRUE(b.Time.Before(a.Time));
  Event c = at("1/1 00:00:01.000");
  // Going from 12/31 to 1/1 moves on to 2025 and counts as a rollover.
  EXPECT_EQ(d.Rollovers(), 1);
  EXPECT_TRUE(c.Time.Equal(base::Time::FromCivil(2025, 1, 1, 0, 0, 1, 0)));
  // A line whose stamp fails keeps the clock and carries its time.
  Event bad = d.Decode(lexer::Line::FromText("13:00  SPELL_CAST_START," + kUnits + "," + kSpell));
  EXPECT_EQ(bad.Kind, Kind::kParseError);
  EXPECT_TRUE(bad.Time.Equal(c.Time));
  EXPECT_TRUE(d.Time().Equal(c.Time));
  // A line without a stamp takes the clock too.
  Event none = d.Decode(lexer::Line::FromText("SPELL_CAST_START," + kUnits + "," + kSpell));
  EXPECT_EQ(none.Kind, Kind::kCastStart);
  EXPECT_TRUE(none.Time.Equal(c.Time));
  // A stamp without a year before any time to take it from.
  Decoder fresh = NewDecoder(layout::RetailV16(), base::Time());
  Event first =
      fresh.Decode(lexer::Line::FromText(k16 + "SPELL_CAST_START," + kUnits + "," + kSpell));
  EXPECT_EQ(first.Error,
            "layout: timestamp \"5/11 20:15:32.123\" has no year and no "
            "previous line to take one from");
  // The failed line leaves the decoder as if it had read no stamp at all.
  EXPECT_FALSE(fresh.Seen());
}

// Stamps that share their day are read from the clock alone; every one must
// read exactly as the layout's own rule reads it after the one before.
TEST(Decode, StampsReadAsTheLayoutRuleReadsThem) {
  // The stamps of a row are read in order by one decoder. They mix short and long fractions,
  // changing or absent zones, a leading space and values such as 24:00:00 and 00:60:00, which the
  // layout's rule has to accept as well.
  struct Row {
    const char* name;
    layout::Layout lay;
    std::vector<std::string> stamps;
  } rows[] = {
      {"year and zone",
       layout::RetailV22(),
       {"7/28/2024 14:36:49.528-4", "7/28/2024 14:36:49.601-4", "7/28/2024 14:36:49.601-4",
        "7/28/2024 9:05:00.1-4", "7/28/2024 14:36:49.6017-4", "7/28/2024 14:36:49.123456789123-4",
        "7/28/2024 23:59:59.999-4", "7/28/2024 24:00:00.000-4", "7/28/2024 14:36:49.600+5:30",
        "7/28/2024 14:36:49.700+5:30", "7/28/2024 14:36:49.700", "7/28/2024 14:36:50.700",
        "7/29/2024 00:00:00.001", "7/29/2024 00:60:00.001", "7/29/2024 0:00:00.002",
        "7/29/2024 00:00:03", "7/29/2024 00:00:04.5", " 7/29/2024 00:00:05.5"}},
      {"no year",
       layout::RetailV16(),
       {"12/31 23:59:58.000", "12/31 23:59:59.500", "1/1 00:00:00.250", "1/1 00:00:00.100",
        "1/1 00:00:01.100", "12/31 23:00:00.000", "12/31 23:00:01.000", "1/1 25:00:00.000",
        "1/1 01:00:00.000"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Time prev = base::Time::FromCivil(2024, 12, 1, 0, 0, 0, 0);
    Decoder d = NewDecoder(row.lay, prev);
    int64_t rolled = 0, jumps = 0;
    // The first stamp may lie before the starting time without being a jump: 7/28/2024 comes
    // before the 12/1/2024 set above.
    bool seen = false;
    for (const std::string& stamp : row.stamps) {
      SCOPED_TRACE(stamp);
      auto want = row.lay.ParseStamp(stamp, prev);
      ASSERT_TRUE(want.has_value()) << want.error().Message();
      if (want->rolled) rolled++;
      // The comparison needs the previous stamp's time, so it has to come before `prev` is
      // replaced.
      if (seen && want->time.Before(prev)) jumps++;
      seen = true;
      prev = want->time;
      Event ev =
          d.Decode(lexer::Line::FromText(stamp + "  SPELL_CAST_START," + kUnits + "," + kSpell));
      EXPECT_EQ(ev.Time, want->time);  // instant and zone
      EXPECT_EQ(d.Rollovers(), rolled);
      EXPECT_EQ(d.ClockJumps(), jumps);
    }
  }
}

TEST(Decode, LayoutSwapKeepsTheClock) {
  Decoder d = NewDecoder(layout::RetailV16(), kBase);
  Event a = d.Decode(lexer::Line::FromText(k16 + "SPELL_CAST_START," + kUnits + "," + kSpell));
  ASSERT_EQ(a.Kind, Kind::kCastStart);
  // The swap changes how later lines are read, while the time and the fact that a stamp was seen
  // carry over.
  d.SetLayout(layout::RetailV22());
  EXPECT_EQ(d.Layout().Name, "retail-v22");
  EXPECT_TRUE(d.Time().Equal(a.Time));
  EXPECT_TRUE(d.Seen());
  Event b = d.Decode(
      lexer::Line::FromText(k22 + "SPELL_CAST_SUCCESS," + kUnits + "," + kSpell + "," + kBlock19));
  EXPECT_EQ(b.Kind, Kind::kCastSuccess);
  // The block is read by the new layout's rules, which shows that the swap took effect.
  EXPECT_TRUE(b.Adv->OK);
}

TEST(Decode, GeneratedLogReadsAsTheLayoutRuleReadsIt) {
  for (const layout::Layout& lay : {layout::RetailV22(), layout::RetailV16()}) {
    SCOPED_TRACE(lay.Name);
    // The fixed seed gives the same log on each run; the size asked for is 1048576 bytes.
    logwriter::RaidOptions o{.Seed = 9, .Bytes = 1 << 20, .Layout = lay};
    std::string log = logwriter::RaidNight(o);
    Decoder d = NewDecoder(lay, o.Start);
    base::Time prev = o.Start;
    int64_t mismatches = 0, lines = 0;
    lexer::Lexer lx;
    auto check = [&](const lexer::Line& line) {
      auto want = lay.ParseStamp(line.Stamp, prev);
      EXPECT_TRUE(want.has_value());
      if (want) prev = want->time;
      Event ev = d.Decode(line);
      // Mismatches are counted and checked once at the end, so a fault that touches every line
      // gives one failure instead of thousands.
      mismatches += !(ev.Time == prev);
      lines++;
      return base::Error();
    };
    ASSERT_TRUE(lx.Feed(log, 0, check).ok());
    // Without this, a log that yielded few or no lines would pass with zero mismatches.
    EXPECT_GT(lines, 1000);
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace qv::event
