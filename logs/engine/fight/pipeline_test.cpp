// Logs written as text and read through lexer, decoder, registry and
// segmenter, as the session strings them together.
#include <gtest/gtest.h>

#include "base/format.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/units/registry.h"
#include "testing/logwriter/logwriter.h"

namespace qv::fight {
namespace {

using logwriter::Block;
using logwriter::Hit;
using logwriter::Unit;

struct Result {
  std::vector<Fight> fights;
  units::Registry reg{units::Options{.ClassBySpec = &units::SpecClass()}};
};

// Feeds `log` in chunks of `chunk` bytes and closes the stream.
Result read(std::string_view log, size_t chunk) {
  Result out;
  lexer::Lexer lx;
  event::Decoder dec = event::NewDecoder(layout::RetailV22(), base::Time());
  Segmenter seg;
  int64_t lastLine = 0;
  auto onLine = [&](const lexer::Line& line) {
    lastLine = line.Number;
    event::Event ev = dec.Decode(line);
    out.reg.Observe(ev);
    FeedResult r = seg.Feed(ev);
    if (r.Closed) out.fights.push_back(*r.Closed);
    return base::Error();
  };
  for (size_t at = 0; at < log.size(); at += chunk) {
    base::Error err = lx.Feed(log.substr(at, chunk), static_cast<int64_t>(at), onLine);
    EXPECT_FALSE(err) << err.Message();
  }
  base::Error err = lx.Flush(onLine);
  EXPECT_FALSE(err) << err.Message();
  if (auto f = seg.Flush(lastLine + 1, lx.NextOffset())) out.fights.push_back(*f);
  return out;
}

// The text of a fight's raw range.
std::string_view rangeOf(std::string_view log, const Fight& f) {
  return log.substr(f.StartOffset, f.EndOffset - f.StartOffset);
}

TEST(Pipeline, SmallRaidLog) {
  logwriter::Writer w(layout::RetailV22());
  const Unit me{"Player-1084-0A000001", "Aria-Realm", 0x511};
  const Unit mate{"Player-1084-0A000002", "Bel-Realm", 0x514};
  const Unit mob{"Creature-0-3019-2657-1-220000-000001", "Skitterer", 0xa48, 0x80};
  const Unit boss{"Creature-0-3019-2657-1-214503-000002", "Sikran", 0xa48};
  const logwriter::Spell bolt{116, "Frostbolt", 16};
  auto at = [](int64_t ms) {
    return base::Time::FromCivil(2025, 3, 4, 20, 0, 0, 0, -300).Add(std::chrono::milliseconds(ms));
  };
  auto hp = [](const Unit& u, int64_t cur, int64_t max) {
    Block b;
    b.InfoGUID = u.GUID;
    b.CurrentHP = cur;
    b.MaxHP = max;
    return b;
  };

  std::vector<std::string> lines = {
      w.Header(at(0), 22, true, "11.0.2", 1),
      w.ZoneChange(at(10), 2657, "Nerub-ar Palace", 16),
      // A trash burst of 4 s.
      w.Damage(at(1000), "SPELL_DAMAGE", me, mob, bolt, hp(mob, 900, 1000), Hit{.Amount = 100}),
      w.Damage(at(3000), "SPELL_DAMAGE", mate, mob, bolt, hp(mob, 500, 1000), Hit{.Amount = 400}),
      w.Damage(at(5000), "SPELL_DAMAGE", me, mob, bolt, hp(mob, 0, 1000),
               Hit{.Amount = 500, .Overkill = 0}),
      w.Death(at(5000), "UNIT_DIED", mob),
      // The encounter: a wipe at 35 %, then trailing events.
      w.EncounterStart(at(20000), 2898, "Sikran, Captain of the Sureki", 16, 20, 2657),
      w.CombatantInfo(at(20000), me.GUID, 0, 64, "[]", "[]", "[]", "[]", 0),
      w.Damage(at(21000), "SPELL_DAMAGE", me, boss, bolt, hp(boss, 8000, 10000),
               Hit{.Amount = 2000}),
      w.Damage(at(25000), "SPELL_DAMAGE", boss, mate, bolt, hp(boss, 3500, 10000),
               Hit{.Amount = 9000}),
      w.Death(at(25500), "UNIT_DIED", mate),
      w.EncounterEnd(at(30000), 2898, "Sikran, Captain of the Sureki", 16, 20, false, 10000),
      w.Damage(at(31000), "SPELL_DAMAGE", boss, me, bolt, hp(boss, 3500, 10000), Hit{.Amount = 1}),
      // The first event after the trailing window, and a last quiet line.
      w.ZoneChange(at(40000), 2657, "Nerub-ar Palace", 16),
      w.Damage(at(41000), "SPELL_DAMAGE", me, mob, bolt, hp(mob, 1000, 1000), Hit{.Amount = 1}),
      w.Damage(at(44000), "SPELL_DAMAGE", me, mob, bolt, hp(mob, 999, 1000), Hit{.Amount = 1}),
  };
  std::string log;
  for (const std::string& l : lines) log += l + "\r\n";
  log.pop_back();  // the last line has no line end
  log.pop_back();

  for (size_t chunk : {size_t{7}, size_t{100}, log.size()}) {
    SCOPED_TRACE(chunk);
    Result r = read(log, chunk);
    ASSERT_EQ(r.fights.size(), 3u);

    const Fight& trash = r.fights[0];
    EXPECT_EQ(trash.Index, 1);
    EXPECT_EQ(trash.Kind, KindTrash);
    EXPECT_EQ(trash.Zone, "Nerub-ar Palace");
    EXPECT_EQ(trash.ZoneID, 2657);
    EXPECT_EQ(trash.StartLine, 3);
    EXPECT_EQ(trash.EndLine, 7);  // closed by the encounter's start
    EXPECT_EQ(rangeOf(log, trash),
              lines[2] + "\r\n" + lines[3] + "\r\n" + lines[4] + "\r\n" + lines[5] + "\r\n");
    EXPECT_EQ(trash.MobDeaths, 1);
    EXPECT_EQ(trash.GroupKills, 1);
    ASSERT_EQ(trash.Markers.size(), 1u);
    EXPECT_EQ(trash.Markers[0].Flag, 0x80u);

    const Fight& enc = r.fights[1];
    EXPECT_EQ(enc.Index, 2);
    EXPECT_EQ(enc.Kind, KindEncounter);
    EXPECT_EQ(enc.EncounterID, 2898);
    EXPECT_EQ(enc.Name, "Sikran, Captain of the Sureki");
    EXPECT_FALSE(enc.Kill);
    EXPECT_DOUBLE_EQ(enc.BossHealthPct, 35);
    EXPECT_EQ(enc.Deaths, 1);
    EXPECT_EQ(enc.GroupDeaths, 1);
    EXPECT_EQ(enc.Players, (std::vector<std::string>{me.GUID, mate.GUID}));
    EXPECT_TRUE(rangeOf(log, enc).starts_with(lines[6])) << rangeOf(log, enc);
    EXPECT_TRUE(rangeOf(log, enc).ends_with(lines[12] + "\r\n")) << rangeOf(log, enc);

    // The last fight is closed by the end of the stream: its range holds
    // its last line, which has no line end.
    const Fight& last = r.fights[2];
    EXPECT_EQ(last.Index, 3);
    EXPECT_EQ(last.StartLine, 15);
    EXPECT_EQ(rangeOf(log, last), lines[14] + "\r\n" + lines[15]);

    units::Unit u;
    ASSERT_TRUE(r.reg.Get(me.GUID, &u));
    EXPECT_EQ(u.Name, "Aria-Realm");
    EXPECT_EQ(u.Class, "Mage");
    EXPECT_EQ(u.SpecID, 64);
    EXPECT_EQ(r.reg.Name(boss.GUID), "Sikran");
  }
}

// A generated raid night: every encounter becomes one fight whose range
// begins at its start line, fights never overlap, and the fights' ranges
// and the gaps between them add up to the log.
TEST(Pipeline, RaidNight) {
  logwriter::RaidStats stats;
  std::string log = logwriter::RaidNight({.Seed = 11, .Bytes = 12 << 20}, &stats);
  Result r = read(log, 65536);
  int64_t encounters = 0, kills = 0;
  int64_t prevEnd = 0, prevIndex = 0;
  for (const Fight& f : r.fights) {
    SCOPED_TRACE(f.Index);
    EXPECT_EQ(f.Index, prevIndex + 1);
    prevIndex = f.Index;
    EXPECT_GE(f.StartOffset, prevEnd);
    EXPECT_LT(f.StartOffset, f.EndOffset);
    EXPECT_LE(f.EndOffset, static_cast<int64_t>(log.size()));
    prevEnd = f.EndOffset;
    std::string_view range = rangeOf(log, f);
    EXPECT_TRUE(range.ends_with("\n") || f.EndOffset == static_cast<int64_t>(log.size()));
    if (f.IsEncounter()) {
      ++encounters;
      kills += f.Kill ? 1 : 0;
      EXPECT_NE(range.substr(0, range.find('\n')).find("ENCOUNTER_START"), std::string::npos);
      EXPECT_NE(range.find("ENCOUNTER_END"), std::string::npos);
      EXPECT_TRUE(f.Kill ? f.BossHealthPct == 0 : f.BossHealthPct != 0);
    }
  }
  EXPECT_EQ(encounters, stats.Encounters);
  EXPECT_EQ(kills, stats.Kills);
  EXPECT_GT(static_cast<int64_t>(r.fights.size()),
            stats.Encounters);  // trash too
  EXPECT_EQ(static_cast<int64_t>(r.reg.Players().size()) > 0, true);
}

}  // namespace
}  // namespace qv::fight
