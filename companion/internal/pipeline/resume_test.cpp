// Start-up: resumption of an unfinished report across a restart, the
// abandoning of what cannot be resumed, and the stored-name re-read.
#include <gtest/gtest.h>

#include <set>

#include "companion/internal/pipeline/pipeline.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/capturerig/capturerig.h"

namespace qv::pipeline {
namespace {

using capturerig::Home;
using capturerig::Items;
using capturerig::Queued;
using capturerig::Rig;
using namespace std::chrono_literals;

const base::Time t0 = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, 0);
base::Time after(base::Duration d) { return t0.Add(d); }

// The raw bytes of a report from its chunks: duplicates of a chunk (same
// offset, same hash) are allowed, gaps and overlaps are not.
std::string rawOf(const std::vector<Queued>& items, const std::string& key) {
  std::string raw;
  for (const Queued& q : items) {
    if (q.Item.Kind != queue::Kind::kRaw || q.Item.ReportKey != key) continue;
    std::string bytes = capturerig::Unzstd(q.Body);
    EXPECT_EQ(q.Item.SHA256, client::SHA256(bytes));
    if (q.Item.Offset < static_cast<int64_t>(raw.size())) {
      EXPECT_EQ(raw.substr(static_cast<size_t>(q.Item.Offset), bytes.size()), bytes);
      continue;
    }
    EXPECT_EQ(q.Item.Offset, static_cast<int64_t>(raw.size()));
    raw += bytes;
  }
  return raw;
}

std::set<int64_t> fightsOf(const std::vector<Queued>& items) {
  std::set<int64_t> out;
  for (const Queued& q : items) {
    if (q.Item.Kind == queue::Kind::kFight) out.insert(q.Item.FightIndex);
  }
  return out;
}

struct Resume : ::testing::Test {
  Home home;
  // Captures `log` in a first run that is then stopped without completing.
  void firstRun(std::string_view log, capturerig::RigOptions o = {}) {
    Rig rig(home, o);
    home.Append("WoWCombatLog.txt", "", t0);
    ASSERT_FALSE(rig.pipeline()->Tick(t0));
    home.Append("WoWCombatLog.txt", log);
    ASSERT_FALSE(rig.CatchUp(after(1s)));
    ASSERT_FALSE(rig.pipeline()->Tick(after(40s)));  // the periodic save
  }
};

TEST_F(Resume, AReportGoesOnAfterARestartWithNothingLost) {
  std::string log = capturerig::RaidLines(5'000'000);
  size_t half = 2'500'000;
  firstRun(std::string_view(log).substr(0, half));
  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  EXPECT_EQ(rig.LogLines("resumed a report").size(), 1u);
  home.Append("WoWCombatLog.txt", std::string_view(log).substr(half));
  ASSERT_FALSE(rig.CatchUp(after(50s)));
  ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
  std::vector<Queued> all = Items(home.Queue());
  EXPECT_EQ(rawOf(all, open->Key), log);
  std::set<int64_t> fights = fightsOf(all);
  ASSERT_FALSE(fights.empty());
  EXPECT_EQ(*fights.begin(), 1);
  EXPECT_EQ(static_cast<int64_t>(fights.size()), *fights.rbegin());  // no index missing
  std::vector<state::Report> st = *state::List(home.State());
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].Closed);
}

#ifdef _WIN32
// An older build stored the log's path with "/" before the file's name. The
// report resumes on that file after the upgrade, under the path as the
// companion now writes it, and no byte of it is captured twice.
TEST_F(Resume, AStoredMixedSeparatorPathResumesTheSameReport) {
  std::string log = capturerig::RaidLines(5'000'000);
  size_t half = 2'500'000;
  firstRun(std::string_view(log).substr(0, half));
  std::vector<state::Report> st = *state::List(home.State());
  ASSERT_EQ(st.size(), 1u);
  ASSERT_EQ(st[0].LogPath, home.LogPath());
  st[0].LogPath = platform::ParentDir(home.LogPath()) + "/WoWCombatLog.txt";
  ASSERT_FALSE(state::Save(home.State(), st[0]));

  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  EXPECT_EQ(rig.LogLines("resumed a report").size(), 1u);
  home.Append("WoWCombatLog.txt", std::string_view(log).substr(half));
  ASSERT_FALSE(rig.CatchUp(after(50s)));
  ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
  std::vector<Queued> all = Items(home.Queue());
  std::set<std::string> keys;
  for (const Queued& q : all) keys.insert(q.Item.ReportKey);
  EXPECT_EQ(keys, std::set<std::string>{st[0].Key});
  EXPECT_EQ(rawOf(all, st[0].Key), log);
  std::vector<state::Report> now = *state::List(home.State());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_TRUE(now[0].Closed);
  EXPECT_EQ(now[0].LogPath, home.LogPath());
}
#endif

TEST_F(Resume, TheUnsentRawBytesAreReadAgainAndNotBufferedTwice) {
  std::string log = capturerig::RaidLines(5'100'000);
  log.resize(5'000'000);
  firstRun(log);
  base::Result<std::vector<state::Report>> st = state::List(home.State());
  ASSERT_EQ(st->size(), 1u);
  EXPECT_EQ((*st)[0].RawSent, 4 << 20);
  EXPECT_EQ((*st)[0].Offset, 5'000'000);
  Rig rig(home);
  ASSERT_FALSE(rig.CatchUp(after(50s)));
  ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
  std::vector<Queued> all = Items(home.Queue());
  std::vector<Queued> raws;
  for (const Queued& q : all) {
    if (q.Item.Kind == queue::Kind::kRaw) raws.push_back(q);
  }
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_EQ(raws[1].Item.Offset, 4 << 20);
  EXPECT_EQ(capturerig::Unzstd(raws[1].Body).size(), 805'696u);
  EXPECT_EQ(rawOf(all, (*st)[0].Key), log);
}

// Two hours away: the replayed bytes stay in the report, which then
// completes as one.
TEST_F(Resume, ALongDowntimeDoesNotSplitTheReport) {
  std::string log = capturerig::RaidLines(3'000'000);
  firstRun(log);
  Rig rig(home);
  ASSERT_TRUE(rig.pipeline()->OpenReport());
  (void)rig.CatchUp(after(2h));
  ASSERT_FALSE(rig.pipeline()->Tick(after(2h + 1s)));
  EXPECT_FALSE(rig.pipeline()->OpenReport());
  std::vector<state::Report> st = *state::List(home.State());
  ASSERT_EQ(st.size(), 1u);
  std::vector<Queued> all = Items(home.Queue());
  int completes = 0;
  for (const Queued& q : all) completes += q.Item.Kind == queue::Kind::kComplete;
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(rawOf(all, st[0].Key), log);
}

state::Report openState(const std::string& key, const std::string& logPath) {
  state::Report r;
  r.Key = key;
  r.LogPath = logPath;
  r.Visibility = "public";
  r.Auto = true;
  r.StartedAt = t0;
  r.LastAppend = t0;
  r.EngineVersion = "0.6.5";
  return r;
}

TEST_F(Resume, WhatCannotBeResumedIsAbandonedAndStartUpGoesOn) {
  home.Append("WoWCombatLog-a.txt", capturerig::RaidLines(100'000, 1));
  home.Append("WoWCombatLog-b.txt", capturerig::RaidLines(100'000, 2));
  ASSERT_FALSE(state::Save(
      home.State(), openState("20250101-000000-0000000a", home.LogPath("WoWCombatLog-a.txt"))));
  ASSERT_FALSE(state::Save(
      home.State(), openState("20250102-000000-0000000b", home.LogPath("WoWCombatLog-b.txt"))));
  ASSERT_FALSE(state::Save(
      home.State(), openState("20250103-000000-0000000c", home.LogPath("WoWCombatLog-gone.txt"))));
  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Key, "20250102-000000-0000000b");
  EXPECT_EQ(rig.LogLines("restarted a report from its first byte").size(), 1u);
  EXPECT_EQ(rig.LogLines("could not reopen the log; starting a new report").size(), 1u);
  EXPECT_TRUE(state::Load(home.State(), "20250103-000000-0000000c")->Closed);
  // The older one is not left open to be resumed later with stale offsets.
  EXPECT_TRUE(state::Load(home.State(), "20250101-000000-0000000a")->Closed);
  EXPECT_EQ(rig.LogLines("a report was abandoned").size(), 2u);
  EXPECT_TRUE(Items(home.Queue()).empty());  // no completion for either
  // The restarted report reads its log from the first byte.
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
  EXPECT_EQ(rawOf(Items(home.Queue()), open->Key), capturerig::RaidLines(100'000, 2));
}

// Two reports left open in one log (the older one's completion was never
// saved): resuming the newer closes the older, so that no later start can
// resume it and read the newer one's bytes again as a report of its own.
TEST_F(Resume, AnOlderOpenReportIsClosedAndNeverReadsANewerOnesBytesAgain) {
  const std::string older = capturerig::RaidLines(100'000, 1);
  const std::string newer = capturerig::RaidLines(100'000, 2);
  home.Append("WoWCombatLog.txt", older + newer);
  state::Report a = openState("20250304-193000-0000000a", home.LogPath());
  state::Report b = openState("20250304-213000-0000000b", home.LogPath());
  b.StartOffset = static_cast<int64_t>(older.size());
  b.StartedAt = b.LastAppend = after(2h);
  ASSERT_FALSE(state::Save(home.State(), a));
  ASSERT_FALSE(state::Save(home.State(), b));
  {
    Rig rig(home);
    ASSERT_FALSE(rig.startErr());
    ASSERT_EQ(rig.pipeline()->OpenReport()->Key, b.Key);
    EXPECT_TRUE(state::Load(home.State(), a.Key)->Closed);
    ASSERT_FALSE(rig.CatchUp(after(2h + 1s)));
    ASSERT_FALSE(rig.pipeline()->Tick(after(2h + 20min)));  // the newer one completes
    ASSERT_TRUE(state::Load(home.State(), b.Key)->Closed);
  }
  // A later start has nothing to resume and reads nothing again.
  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  EXPECT_FALSE(rig.pipeline()->OpenReport());
  ASSERT_FALSE(rig.CatchUp(after(5h)));
  ASSERT_FALSE(rig.pipeline()->Tick(after(5h + 20min)));
  std::vector<Queued> all = Items(home.Queue());
  for (const Queued& q : all) EXPECT_EQ(q.Item.ReportKey, b.Key) << queue::KindText(q.Item);
  EXPECT_EQ(rawOf(all, b.Key), newer);
  EXPECT_EQ(state::List(home.State())->size(), 2u);
}

TEST_F(Resume, AStateOfAnotherEngineIsAbandoned) {
  firstRun(capturerig::RaidLines(2'000'000));
  std::vector<state::Report> st = *state::List(home.State());
  ASSERT_EQ(st.size(), 1u);
  ASSERT_FALSE(st[0].Session.empty());
  size_t at = st[0].Session.find("0.6.5");
  ASSERT_NE(at, std::string::npos);
  st[0].Session.replace(at, 5, "0.0.1");
  ASSERT_FALSE(state::Save(home.State(), st[0]));
  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  EXPECT_FALSE(rig.pipeline()->OpenReport());
  EXPECT_EQ(rig.LogLines("could not restore a report; starting a new one").size(), 1u);
  EXPECT_TRUE(state::Load(home.State(), st[0].Key)->Closed);
}

TEST_F(Resume, StoredNamesAreSplitAgainAndTheLabelRecalled) {
  struct Row {
    std::string name, realm, wantName, wantRealm;
  } rows[] = {
      {"Ann-Lee", "Duskmere", "Ann Lee", "Duskmere"},
      {"Ann Lee", "Duskmere", "Ann Lee", "Duskmere"},  // a space: left alone
      {"Ann", "Duskmere", "Ann", "Duskmere"},          // no hyphen
      {"Ann-Lee", "", "Ann-Lee", ""},                  // no realm
  };
  int i = 0;
  for (const Row& row : rows) {
    state::Report r = openState("2025010" + std::to_string(++i) + "-000000-00000000", "/x");
    r.Closed = true;
    r.DetectedName = row.name;
    r.DetectedRealm = row.realm;
    ASSERT_FALSE(state::Save(home.State(), r));
  }
  Rig rig(home);
  std::vector<state::Report> st = *state::List(home.State());
  ASSERT_EQ(st.size(), 4u);
  for (size_t j = 0; j < st.size(); j++) {
    SCOPED_TRACE(rows[j].name);
    EXPECT_EQ(st[j].DetectedName, rows[j].wantName);
    EXPECT_EQ(st[j].DetectedRealm, rows[j].wantRealm);
  }
  EXPECT_EQ(rig.LogLines("re-read a logger name stored by an older companion").size(), 1u);
  EXPECT_EQ(rig.pipeline()->Status().Detected, "Ann-Lee");  // the newest with a label
}

}  // namespace
}  // namespace qv::pipeline
