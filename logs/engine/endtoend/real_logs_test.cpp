// The whole engine over the real logs of the shared test data, read in
// place, as the companion runs it (layout inferred: none of them has a
// built-in one), checked for the figures a player reads first: healers
// heal, no damage or threat is negative, players who logged COMBATANT_INFO
// have their spec and gear, every player death has its row, and parse
// errors and unknown events stay rare.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "logs/engine/session/fixture_test.h"
#include "logs/engine/session/session.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::session {
namespace {

struct LogRun {
  Health health;
  std::vector<Closed> closed;
};

LogRun runLog(std::string_view log) {
  LogRun r;
  Session s = New(testlog::CompanionOptions());
  base::Result<Output> fed = s.Feed(log, 0);
  EXPECT_TRUE(fed.has_value());
  if (fed) r.closed = std::move(fed->Closed);
  base::Result<Output> rest = s.Close();
  EXPECT_TRUE(rest.has_value());
  if (rest) {
    for (Closed& c : rest->Closed) r.closed.push_back(std::move(c));
  }
  r.health = s.Health();
  return r;
}

void checkActors(const char* list, const std::vector<summary::Actor>& rows) {
  for (const summary::Actor& a : rows) {
    SCOPED_TRACE(std::string(list) + " " + a.GUID);
    EXPECT_GE(a.Total, 0);
    EXPECT_GE(a.Effective, 0);
    for (const summary::Ability& ab : a.Abilities) {
      SCOPED_TRACE(ab.SpellID);
      EXPECT_GE(ab.Total, 0);
      EXPECT_GE(ab.Effective, 0);
      EXPECT_GE(ab.Overkill, 0);
    }
  }
}

TEST(RealLogs, FiguresAPlayerChecks) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  const std::vector<std::filesystem::path> files = reallogs::Files(dir);
  ASSERT_EQ(files.size(), 3u);
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string log = reallogs::Read(path);
    base::Result<std::vector<lexer::Line>> lines = reallogs::Lines(log);
    ASSERT_TRUE(lines && !lines->empty());
    // What the raw lines say: who logged COMBATANT_INFO first at which
    // line, how many players died (none of these logs holds a feign death
    // to take back).
    std::map<std::string, int64_t> described;
    int64_t playerDeaths = 0;
    for (const lexer::Line& ln : *lines) {
      if (ln.Params.empty()) continue;
      if (ln.Params[0] == "COMBATANT_INFO" && ln.Params.size() > 1)
        described.emplace(ln.Params[1], ln.Number);
      if (ln.Params[0] == "UNIT_DIED" && ln.Params.size() > 5 &&
          ln.Params[5].starts_with("Player-"))
        playerDeaths++;
    }
    EXPECT_FALSE(described.empty());

    const LogRun run = runLog(log);
    const Health& h = run.health;
    EXPECT_EQ(h.Layout, "inferred");
    int64_t unknown = 0;
    for (const auto& [name, n] : h.UnknownEvents) unknown += n;
    EXPECT_LT((h.ParseErrors + unknown) * 200, h.Lines)
        << h.ParseErrors << " parse errors, " << unknown << " unknown";

    ASSERT_FALSE(run.closed.empty());
    int64_t deathRows = 0, counted = 0, healers = 0, specs = 0;
    for (const Closed& c : run.closed) {
      SCOPED_TRACE("fight " + std::to_string(c.Fight.Index));
      const summary::Summary& s = c.Summary;
      checkActors("damage_done", s.DamageDone);
      checkActors("damage_taken", s.DamageTaken);
      // Healing lists are not checked for sign: the game itself writes
      // some SPELL_ABSORBED lines with a negative amount (35 in these
      // logs), which count as negative absorb healing of their shield.
      for (const summary::ThreatRow& t : s.Threat) EXPECT_GE(t.Threat, 0) << t.GUID;
      for (const summary::ThreatPair& t : s.ThreatByTarget)
        EXPECT_GE(t.Threat, 0) << t.GUID << " on " << t.TargetGUID;
      for (const summary::RosterRow& r : s.Roster) {
        SCOPED_TRACE(r.Name);
        EXPECT_GE(r.DamageDone, 0);
        EXPECT_GE(r.HealingDone, 0);
        EXPECT_GE(r.DPS, 0);
        EXPECT_GE(r.HPS, 0);
        if (r.Role == "healer") {
          healers++;
          EXPECT_GT(r.HealingDone, 0);
        }
        // A player is known from the fight in which its line was logged.
        if (auto d = described.find(r.GUID); d != described.end() && d->second <= c.Fight.EndLine) {
          specs++;
          EXPECT_GT(r.SpecID, 0);
          EXPECT_FALSE(r.Spec.empty());
          EXPECT_FALSE(r.Class.empty());
          EXPECT_EQ(r.ItemLevelSource, "combatant_info");  // from the gear
          EXPECT_GT(r.ItemLevel, 0);
        }
      }
      deathRows += static_cast<int64_t>(s.Deaths.size());
      counted += c.Fight.Deaths;
    }
    EXPECT_GT(specs, 0);
    if (path.filename().string().find("v17") == std::string::npos) {
      EXPECT_GT(healers, 0);  // the arena logs have healers
    }
    EXPECT_EQ(deathRows, playerDeaths);
    EXPECT_EQ(counted, playerDeaths);
  }
}

}  // namespace
}  // namespace qv::session
