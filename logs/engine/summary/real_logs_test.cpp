// The damage, healing and threat lists over the real logs of the shared
// test data, each log taken as one fight: every actor's abilities, series
// and other parties add up to its totals, every threat pair's series to its
// rounded threat, and every pair's source has a threat row. Then what a
// player checks against a tally made straight from the raw lines: heals
// count what reached health, summons count for their summoner, and each
// death line of a player gives one death row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/summary/accumulator.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"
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
  if (!why.empty()) return needs::Missing(why);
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

// A raw line's event name and params, split at the commas outside quotes
// (names may hold commas); quotes stay on.
std::vector<std::string_view> rawFields(std::string_view line) {
  const size_t gap = line.find("  ");
  if (gap == std::string_view::npos) return {};
  line.remove_prefix(gap + 2);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ',' && !quoted) {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(line.substr(start));
  return out;
}

int64_t number(std::string_view text) {
  int64_t v = 0;
  bool negative = !text.empty() && text[0] == '-';
  for (char c : text.substr(negative ? 1 : 0)) v = v * 10 + (c - '0');
  return negative ? -v : v;
}

struct RawTally {
  int64_t healedToHealth = 0;  // heal lines: healed-to-health field less overheal
  int64_t heals = 0;
  std::set<std::string, std::less<>> summonedByPlayers;
  int64_t playerDeaths = 0;  // UNIT_DIED of a player whose last param is 0
};

RawTally tallyRaw(const std::string& log) {
  RawTally t;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    const std::vector<std::string_view> f =
        rawFields(std::string_view(log).substr(begin, end - begin));
    begin = end + 1;
    if (f.size() < 9) continue;
    const std::string_view name = f[0];
    if (name.ends_with("_HEAL") && f.size() >= 5) {
      // ...,healed to health,amount,overheal,absorbed,critical. These logs
      // all write the healed-to-health field: the amount less what a heal
      // absorb ate.
      const size_t n = f.size();
      const int64_t toHealth = number(f[n - 5]), amount = number(f[n - 4]),
                    overheal = number(f[n - 3]), absorbed = number(f[n - 2]);
      EXPECT_EQ(toHealth + std::max<int64_t>(absorbed, 0), amount) << name;
      t.healedToHealth += std::max<int64_t>(0, toHealth - overheal);
      ++t.heals;
    } else if (name == "SPELL_SUMMON" && f[1].starts_with("Player-")) {
      t.summonedByPlayers.emplace(f[5]);
    } else if (name == "UNIT_DIED" && f[5].starts_with("Player-") && f.back() == "0") {
      ++t.playerDeaths;
    }
  }
  return t;
}

TEST(RealLogs, FiguresMatchATallyOfTheRawLines) {
  std::string why;
  const std::vector<summaryfix::RealLog>& logs = summaryfix::RealLogSummaries(&why);
  if (!why.empty()) return needs::Missing(why);
  const std::string dir = reallogs::Dir();
  for (const summaryfix::RealLog& log : logs) {
    SCOPED_TRACE(log.name);
    const RawTally raw = tallyRaw(reallogs::Read(dir + "/" + log.name));
    const Summary& s = log.summary;
    EXPECT_GT(raw.heals, 0);

    int64_t healingTaken = 0;
    for (const Actor& a : s.HealingTaken) healingTaken += a.Effective;
    EXPECT_EQ(healingTaken, raw.healedToHealth);

    for (const auto* list : {&s.DamageDone, &s.Healing}) {
      for (const Actor& a : *list) {
        EXPECT_FALSE(raw.summonedByPlayers.contains(a.GUID))
            << a.Name << " " << a.GUID << " has rows of its own";
      }
    }

    EXPECT_EQ(static_cast<int64_t>(s.Deaths.size()), raw.playerDeaths);
  }
}

}  // namespace
}  // namespace qv::summary
