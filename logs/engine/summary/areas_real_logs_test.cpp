// The aura, cast, exchange, resource and death lists over the real logs of
// the shared test data, each log taken as one fight: every track's uptime is
// the length of its segments, which follow each other; cast rows count one
// completion per sequence entry; resource series stay within the fight;
// deaths are players' with bounded recaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "logs/engine/summary/accumulator.h"
#include "testing/needs/needs.h"
#include "testing/summaryfix/summaryfix.h"

namespace qv::summary {
namespace {

void checkAuras(const std::vector<AuraTrack>& rows) {
  for (const AuraTrack& t : rows) {
    SCOPED_TRACE(t.TargetGUID + " " + std::to_string(t.SpellID));
    EXPECT_FALSE(t.Name.empty());
    int64_t uptime = 0, lastEnd = 0;
    for (const Segment& s : t.Segments) {
      EXPECT_LE(s.StartMS, s.EndMS);
      EXPECT_LE(lastEnd, s.StartMS) << "segments overlap";
      EXPECT_GE(s.Stacks, 1);
      uptime += s.EndMS - s.StartMS;
      lastEnd = s.EndMS;
    }
    EXPECT_EQ(uptime, t.UptimeMS);
    EXPECT_TRUE(std::is_sorted(t.Appliers.begin(), t.Appliers.end()));
  }
}

TEST(RealLogs, AurasCastsResourcesAndDeathsHoldTogether) {
  std::string why;
  const std::vector<summaryfix::RealLog>& logs = summaryfix::RealLogSummaries(&why);
  if (!why.empty()) return needs::Missing(why);
  ASSERT_EQ(logs.size(), 3u);
  for (const summaryfix::RealLog& log : logs) {
    SCOPED_TRACE(log.name);
    const Summary& s = log.summary;
    EXPECT_FALSE(s.Auras.empty());
    EXPECT_FALSE(s.Casts.empty());
    checkAuras(s.Auras);

    for (const CastRow& r : s.Casts) {
      SCOPED_TRACE(r.GUID + " " + std::to_string(r.SpellID));
      EXPECT_EQ(static_cast<int64_t>(r.Sequence.size()), r.Succeeded);
      EXPECT_GE(r.CastTimeMS, 0);
      EXPECT_FALSE(r.OwnerGUID.empty() && !r.GUID.empty());
    }
    for (const auto* list : {&s.Interrupts, &s.Dispels}) {
      for (size_t i = 0; i < list->size(); i++) {
        EXPECT_GE((*list)[i].Count, 1);
        if (i > 0) {
          EXPECT_GE((*list)[i - 1].Count, (*list)[i].Count);
        }
      }
    }
    int64_t buckets = s.DurationMS / 1000 + 1;
    for (const ResourceTrack& r : s.Resources) {
      SCOPED_TRACE(r.GUID + " " + std::to_string(r.PowerType));
      EXPECT_LE(static_cast<int64_t>(r.Series.size()), buckets);
      EXPECT_LE(r.AtMaxMS, static_cast<int64_t>(r.Series.size()) * 1000);
      EXPECT_LE(r.ZeroMS, s.DurationMS);
      EXPECT_GE(r.Spent, 0);
    }
    for (const Death& d : s.Deaths) {
      SCOPED_TRACE(d.GUID + " " + std::to_string(d.AtMS));
      EXPECT_TRUE(d.GUID.starts_with("Player-"));
      EXPECT_LE(d.Last.size(), 10u);
      EXPECT_LE(d.Heals.size(), 40u);
      EXPECT_EQ(d.KillingBlow.has_value(), !d.Last.empty());
      for (const DamageRef& h : d.Last) EXPECT_GE(h.AtMS, d.AtMS - 20000);
    }
    EXPECT_TRUE(std::is_sorted(s.Deaths.begin(), s.Deaths.end(),
                               [](const Death& a, const Death& b) { return a.AtMS < b.AtMS; }));
  }
}

}  // namespace
}  // namespace qv::summary
