// The damage, healing and threat lists over the real logs of the shared
// test data, each log taken as one fight: every actor's abilities, series
// and other parties add up to its totals, every threat pair's series to its
// rounded threat, and every pair's source has a threat row.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logs/engine/summary/accumulator.h"
#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

void checkActors(const char* list, const std::vector<Actor>& rows) {
  for (const Actor& a : rows) {
    SCOPED_TRACE(std::string(list) + " " + a.GUID);
    int64_t total = 0, effective = 0, series = 0, targets = 0;
    for (const Ability& ab : a.Abilities) {
      total += ab.Total;
      effective += ab.Effective;
      EXPECT_LE(ab.Min, ab.Max);
    }
    for (int64_t v : a.Series.Values) series += v;
    for (const Pair& p : a.Targets) {
      EXPECT_FALSE(p.GUID.empty());
      targets += p.Total;
    }
    EXPECT_EQ(total, a.Total);
    EXPECT_EQ(effective, a.Effective);
    EXPECT_EQ(series, a.Effective);
    EXPECT_EQ(targets, a.Effective);
    EXPECT_GE(a.ActiveMS, 0);
  }
}

TEST(RealLogs, DamageHealingAndThreatAddUp) {
  std::string why;
  const std::vector<summaryfix::RealLog>& logs = summaryfix::RealLogSummaries(&why);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(logs.size(), 3u);
  for (const summaryfix::RealLog& log : logs) {
    SCOPED_TRACE(log.name);
    const Summary& s = log.summary;
    EXPECT_FALSE(s.DamageDone.empty());
    EXPECT_FALSE(s.Healing.empty());
    checkActors("damage_done", s.DamageDone);
    checkActors("damage_taken", s.DamageTaken);
    checkActors("healing", s.Healing);
    checkActors("healing_taken", s.HealingTaken);

    std::map<std::string, double> threat;
    for (const ThreatRow& r : s.Threat) threat[r.GUID] = r.Threat;
    for (const ThreatPair& p : s.ThreatByTarget) {
      SCOPED_TRACE(p.GUID + " on " + p.TargetGUID);
      int64_t sum = 0;
      for (int64_t v : p.Series.Values) sum += v;
      // The series adds its slots in another order than the total does.
      EXPECT_LE(std::abs(static_cast<double>(sum) - p.Threat), 1.0);
      ASSERT_TRUE(threat.contains(p.GUID));
    }
    EXPECT_TRUE(nlohmann::json::accept(ToJSON(s)));
  }
}

}  // namespace
}  // namespace qv::summary
