// End-to-end tests of capture: a temporary game install whose log the test
// appends to in pieces, the real engine, watcher and queue.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <nlohmann/json.hpp>

#include "companion/internal/client/client.h"
#include "companion/internal/pipeline/pipeline.h"
#include "testing/capturerig/capturerig.h"
#include "testing/fakefs/fakefs.h"
#include "testing/logwriter/logwriter.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::pipeline {
namespace {

using capturerig::Home;
using capturerig::Items;
using capturerig::Queued;
using capturerig::Rig;
using namespace std::chrono_literals;

const base::Time t0 = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, 0);
base::Time after(base::Duration d) { return t0.Add(d); }

// A generated raid night cut to exactly `size` bytes.
std::string raidLog(int64_t size, uint64_t seed = 7) {
  std::string log = logwriter::RaidNight({.Seed = seed, .Bytes = size});
  log.resize(static_cast<size_t>(size));
  return log;
}

// A raid night cut at the last line end at or before `size`.
std::string raidLines(int64_t size, uint64_t seed = 7) {
  std::string log = logwriter::RaidNight({.Seed = seed, .Bytes = size});
  log.resize(log.rfind('\n', static_cast<size_t>(size) - 1) + 1);
  return log;
}

std::vector<Queued> ofKind(const std::vector<Queued>& items, queue::Kind kind) {
  std::vector<Queued> out;
  for (const Queued& q : items) {
    if (q.Item.Kind == kind) out.push_back(q);
  }
  return out;
}

// The raw bytes of a report put together from its chunks; fails the test
// when they are not contiguous from 0 or a hash is wrong.
std::string rawOf(const std::vector<Queued>& items, const std::string& key) {
  std::string raw;
  for (const Queued& q : items) {
    if (q.Item.Kind != queue::Kind::kRaw || q.Item.ReportKey != key) continue;
    std::string bytes = capturerig::Unzstd(q.Body);
    EXPECT_EQ(q.Item.Offset, static_cast<int64_t>(raw.size()));
    EXPECT_EQ(q.Item.SHA256, client::SHA256(bytes));
    raw += bytes;
  }
  return raw;
}

struct Capture : ::testing::Test {
  Home home;
  // Starts the watcher on an empty log, so that what follows is read.
  void startEmpty(Rig& rig, std::string_view name = "WoWCombatLog.txt") {
    home.Append(name, "", t0);
    ASSERT_FALSE(rig.pipeline()->Tick(t0));
  }
  std::vector<state::Report> states() { return *state::List(home.State()); }
};

// The system's clock is set three days ahead in the middle of a session,
// and back again: the report goes on as one, dated when it began.
TEST_F(Capture, AClockJumpNeitherSplitsNorPostDatesAReport) {
  base::Duration elapsed = 0s;
  Rig rig(home, {.Elapsed = [&] { return elapsed; }});
  ASSERT_FALSE(rig.startErr());
  startEmpty(rig);
  std::string log = raidLines(300'000);
  size_t half = log.rfind('\n', log.size() / 2) + 1;
  struct Step {
    base::Time wall;
    base::Duration elapsed;
    std::string_view append;
  };
  const Step steps[] = {
      {after(1s), 1s, std::string_view(log).substr(0, half)},
      {after(1s + 72h), 2s, {}},  // set forward three days
      {after(3s + 72h), 3s, std::string_view(log).substr(half)},
      {after(4s), 4s, {}},  // and back
  };
  for (const Step& step : steps) {
    elapsed = step.elapsed;
    if (!step.append.empty()) home.Append("WoWCombatLog.txt", step.append);
    ASSERT_FALSE(rig.CatchUp(step.wall));
    ASSERT_TRUE(rig.pipeline()->OpenReport().has_value());
  }
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  EXPECT_TRUE(open->StartedAt.Equal(after(1s))) << open->StartedAt.RFC3339();
  EXPECT_TRUE(open->LastAppend.Equal(after(3s))) << open->LastAppend.RFC3339();
  // Fifteen quiet minutes by the elapsed clock complete it, whatever the
  // system's clock says.
  elapsed = 4s + 15min;
  ASSERT_FALSE(rig.pipeline()->Tick(after(5s)));
  EXPECT_FALSE(rig.pipeline()->OpenReport().has_value());
  std::vector<Queued> all = Items(home.Queue());
  ASSERT_EQ(ofKind(all, queue::Kind::kComplete).size(), 1u);
  std::vector<state::Report> st = states();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(rawOf(all, st[0].Key), log);
  EXPECT_TRUE(st[0].StartedAt.Equal(after(1s)));
  EXPECT_EQ(st[0].Key.substr(0, 8), "20250304");
}

TEST_F(Capture, NineMiBReportCutsChunksAtExactlyFourMiB) {
  Rig rig(home);
  ASSERT_FALSE(rig.startErr());
  startEmpty(rig);
  std::string log = raidLog(9 << 20);
  // Appended in pieces that do not fall on chunk boundaries.
  for (size_t at = 0; at < log.size(); at += 3'000'001) {
    home.Append("WoWCombatLog.txt", std::string_view(log).substr(at, 3'000'001));
    ASSERT_FALSE(rig.CatchUp(after(1s)));
  }
  std::vector<Queued> open = Items(home.Queue());
  std::vector<Queued> raws = ofKind(open, queue::Kind::kRaw);
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_EQ(raws[0].Item.Offset, 0);
  EXPECT_EQ(raws[1].Item.Offset, 4 << 20);
  EXPECT_EQ(capturerig::Unzstd(raws[1].Body).size(), 4u << 20);
  Status status = rig.pipeline()->Status();
  EXPECT_TRUE(status.Logging);
  EXPECT_EQ(status.Offset, 9 << 20);
  EXPECT_EQ(status.LogPath, home.LogPath());
  EXPECT_EQ(status.Queued, static_cast<int64_t>(open.size()));
  EXPECT_FALSE(status.Held);

  // Fifteen quiet minutes complete it.
  ASSERT_FALSE(rig.pipeline()->Tick(after(1s + 15min)));
  EXPECT_FALSE(rig.pipeline()->OpenReport().has_value());
  std::vector<Queued> all = Items(home.Queue());
  raws = ofKind(all, queue::Kind::kRaw);
  ASSERT_EQ(raws.size(), 3u);
  EXPECT_EQ(raws[2].Item.Offset, 8 << 20);
  EXPECT_EQ(capturerig::Unzstd(raws[2].Body).size(), 1u << 20);
  EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
  EXPECT_NE(all.back().Body.find("\"final_offset\":9437184"), std::string::npos);
  std::string key = all.back().Item.ReportKey;
  EXPECT_EQ(rawOf(all, key), log);
  std::vector<state::Report> st = states();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].Closed);
  EXPECT_TRUE(st[0].Session.empty());
  EXPECT_EQ(st[0].RawSent, 9 << 20);
  EXPECT_EQ(st[0].Offset, 9 << 20);
  EXPECT_GT(st[0].Fights, 0);
  EXPECT_EQ(st[0].Zone, "Liberation of Undermine");  // from the first fight with a zone
  EXPECT_EQ(static_cast<int64_t>(ofKind(all, queue::Kind::kFight).size()), st[0].Fights);
}

TEST_F(Capture, ShortReportQueuesNothingRawUntilItCompletes) {
  Rig rig(home);
  startEmpty(rig);
  std::string log = raidLines(100'000);
  home.Append("WoWCombatLog.txt", log);
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  EXPECT_TRUE(ofKind(Items(home.Queue()), queue::Kind::kRaw).empty());
  ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
  std::vector<Queued> all = Items(home.Queue());
  ASSERT_GE(all.size(), 2u);
  // The fights that closing closed (if any), then the one raw chunk, then
  // the completion.
  for (size_t i = 0; i + 2 < all.size(); i++) EXPECT_EQ(all[i].Item.Kind, queue::Kind::kFight);
  EXPECT_EQ(all[all.size() - 2].Item.Kind, queue::Kind::kRaw);
  EXPECT_EQ(all[all.size() - 2].Item.Offset, 0);
  EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
  EXPECT_EQ(rawOf(all, all.back().Item.ReportKey), log);
}

TEST_F(Capture, FightsOfAnAppendAreQueuedBeforeItsRawChunks) {
  Rig rig(home, {.RawChunk = 64 << 10});
  startEmpty(rig);
  std::string log = raidLines(6 << 20);
  size_t before = 0;
  bool sawBoth = false;
  for (size_t at = 0; at < log.size(); at += 200'000) {
    home.Append("WoWCombatLog.txt", std::string_view(log).substr(at, 200'000));
    ASSERT_FALSE(rig.pipeline()->Tick(after(1s)));
    std::vector<Queued> all = Items(home.Queue());
    bool raw = false, fight = false;
    for (size_t i = before; i < all.size(); i++) {
      if (all[i].Item.Kind == queue::Kind::kRaw) raw = true;
      if (all[i].Item.Kind == queue::Kind::kFight) {
        EXPECT_FALSE(raw) << "a fight item after a raw item of the same append";
        fight = true;
      }
    }
    sawBoth = sawBoth || (raw && fight);
    before = all.size();
  }
  EXPECT_TRUE(sawBoth);
}

// Each fight bundle's raw range carries the SHA-256 of the log's bytes in
// it, whether the fight lies in the bytes still buffered, began in chunks
// already queued (then its bytes are read again, a megabyte at a time), or
// both.
TEST_F(Capture, EachFightsRawRangeHashesItsBytes) {
  std::string log = raidLines(5 << 20);
  for (int64_t chunk : {int64_t{0}, int64_t{64} << 10}) {
    SCOPED_TRACE(chunk);
    Home here;
    Rig rig(here, {.RawChunk = chunk});
    here.Append("WoWCombatLog.txt", "", t0);
    ASSERT_FALSE(rig.pipeline()->Tick(t0));
    for (size_t at = 0; at < log.size(); at += 700'000) {
      here.Append("WoWCombatLog.txt", std::string_view(log).substr(at, 700'000));
      ASSERT_FALSE(rig.CatchUp(after(1s)));
    }
    ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
    std::vector<Queued> fights = ofKind(Items(here.Queue()), queue::Kind::kFight);
    ASSERT_GE(fights.size(), 2u);
    int64_t longest = 0;
    for (const Queued& f : fights) {
      const std::string head = "name=\"raw_range\"\r\n\r\n";
      size_t from = f.Body.find(head);
      ASSERT_NE(from, std::string::npos);
      from += head.size();
      nlohmann::json range =
          nlohmann::json::parse(f.Body.substr(from, f.Body.find('\n', from) - from));
      int64_t start = range["start_offset"], end = range["end_offset"];
      SCOPED_TRACE(f.Item.FightIndex);
      ASSERT_LE(start, end);
      EXPECT_EQ(range["sha256"], client::SHA256(std::string_view(log).substr(start, end - start)));
      longest = std::max(longest, end - start);
    }
    EXPECT_GT(longest, int64_t{1} << 21);  // a fight read again in several pieces
  }
}

TEST_F(Capture, ThirtyQuietMinutesBeginANewReportWithTheHeaderFoundBackwards) {
  Rig rig(home);
  startEmpty(rig);
  std::string first = raidLines(300'000, 1);
  home.Append("WoWCombatLog.txt", first);
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  std::string firstKey = rig.pipeline()->OpenReport()->Key;
  // 31 minutes later, more lines (without a header of their own).
  std::string second = raidLines(400'000, 2);
  second = second.substr(second.find('\n') + 1);
  home.Append("WoWCombatLog.txt", second);
  ASSERT_FALSE(rig.CatchUp(after(1s + 31min)));
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  EXPECT_NE(open->Key, firstKey);
  EXPECT_EQ(open->StartOffset, static_cast<int64_t>(first.size()));
  EXPECT_EQ(open->Layout, "retail-v22");
  // The first report is complete: closed on disk, its completion queued.
  std::vector<Queued> all = Items(home.Queue());
  bool completed = false;
  for (const Queued& q : all)
    completed |= q.Item.Kind == queue::Kind::kComplete && q.Item.ReportKey == firstKey;
  EXPECT_TRUE(completed);
  EXPECT_EQ(rawOf(all, firstKey), first);
  ASSERT_FALSE(rig.pipeline()->Tick(after(1s + 31min + 15min)));
  all = Items(home.Queue());
  EXPECT_EQ(rawOf(all, open->Key), second);  // report-relative offsets from 0
  EXPECT_FALSE(ofKind(all, queue::Kind::kFight).empty());
}

TEST_F(Capture, AReportWithoutAHeaderInReachInfersItsLayout) {
  Rig rig(home);
  home.Append("WoWCombatLog.txt", "no header here\n", t0);
  ASSERT_FALSE(rig.pipeline()->Tick(t0));  // starts at the end
  std::string lines = raidLines(200'000);
  home.Append("WoWCombatLog.txt", lines.substr(lines.find('\n') + 1));
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  ASSERT_TRUE(rig.pipeline()->OpenReport());
  EXPECT_EQ(rig.pipeline()->OpenReport()->Layout, "");
  EXPECT_EQ(rig.LogLines("no header within reach before the report").size(), 1u);
}

TEST_F(Capture, ANewerFileCompletesTheOpenReportFirst) {
  Rig rig(home);
  startEmpty(rig, "WoWCombatLog-1.txt");
  std::string a = raidLines(200'000, 3);
  home.Append("WoWCombatLog-1.txt", a, after(1s));
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  std::string aKey = rig.pipeline()->OpenReport()->Key;
  std::string b = raidLines(150'000, 4);
  home.Append("WoWCombatLog-2.txt", b, after(2min));
  ASSERT_FALSE(rig.CatchUp(after(2min)));
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->LogPath, home.LogPath("WoWCombatLog-2.txt"));
  EXPECT_EQ(open->StartOffset, 0);
  std::vector<Queued> all = Items(home.Queue());
  EXPECT_EQ(rawOf(all, aKey), a);
  size_t complete = 0, newRaw = all.size();
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].Item.Kind == queue::Kind::kComplete) complete = i;
    if (all[i].Item.ReportKey == open->Key && newRaw == all.size()) newRaw = i;
  }
  EXPECT_LT(complete, newRaw);  // nothing of the new report before the old one's completion
}

// A backlog being read when the game begins a new log: the older log's
// report is completed with every byte, then the new log's begins.
TEST_F(Capture, ABacklogIsCompletedWholeWhenANewerLogBegins) {
  Rig rig(home);
  startEmpty(rig, "WoWCombatLog-1.txt");
  std::string log = raidLines(5 << 20, 3);
  home.Append("WoWCombatLog-1.txt", log, after(1s));
  ASSERT_FALSE(rig.pipeline()->Tick(after(1s)));  // the first MiB
  home.Append("WoWCombatLog-2.txt", raidLines(100'000, 9), after(2s));
  ASSERT_FALSE(rig.CatchUp(after(2s)));

  std::vector<state::Report> all = states();
  ASSERT_EQ(all.size(), 2u);
  const state::Report& old = all[0].LogPath == home.LogPath("WoWCombatLog-1.txt") ? all[0] : all[1];
  EXPECT_TRUE(old.Closed);
  EXPECT_EQ(old.Offset, static_cast<int64_t>(log.size()));
  std::vector<Queued> items = Items(home.Queue());
  EXPECT_EQ(rawOf(items, old.Key), log);
  std::vector<Queued> done = ofKind(items, queue::Kind::kComplete);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Item.ReportKey, old.Key);
  ASSERT_TRUE(rig.pipeline()->OpenReport());
  EXPECT_EQ(rig.pipeline()->OpenReport()->LogPath, home.LogPath("WoWCombatLog-2.txt"));
}

TEST_F(Capture, RealLogsAppendedInPiecesComeOutWhole) {
  std::string why;
  std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.string());
    Home h;
    Rig rig(h);
    std::string name = "WoWCombatLog-" + path.stem().string() + ".txt";
    h.Append(name, "", t0);
    ASSERT_FALSE(rig.pipeline()->Tick(t0));
    std::string log = reallogs::Read(path);
    size_t piece = log.size() / 5 + 1;
    for (size_t at = 0; at < log.size(); at += piece) {
      h.Append(name, std::string_view(log).substr(at, piece));
      ASSERT_FALSE(rig.CatchUp(after(1s)));
    }
    ASSERT_FALSE(rig.pipeline()->Tick(after(16min)));
    std::vector<Queued> all = Items(h.Queue());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
    EXPECT_EQ(rawOf(all, all.back().Item.ReportKey), log);
    EXPECT_FALSE(ofKind(all, queue::Kind::kFight).empty());
  }
}

// A close that comes back with a read error still completes the old report.
TEST(CaptureFaults, ACloseThatComesWithAReadErrorIsApplied) {
  fakefs::FakeFileSystem fs;
  Home home;
  auto q = queue::Queue::Open(home.Queue());
  auto c = client::Client::New("http://127.0.0.1:9");
  auto w = std::make_shared<watch::Watcher>(
      watch::Options{
          .Dir = "/g/Logs", .NewReportIdle = 30min, .CompleteIdle = 15min, .ReadChunk = 1 << 20},
      fs);
  auto p = Pipeline::New(
      {.StateDir = home.State(), .Client = &*c, .Queue = q->get(), .Watch = w, .FS = &fs});
  ASSERT_TRUE(p) << p.error().Message();
  fs.Write("/g/Logs/WoWCombatLog-1.txt", "", t0);
  ASSERT_FALSE((*p)->Tick(t0));
  fs.Append("/g/Logs/WoWCombatLog-1.txt", raidLines(100'000), after(1s));
  ASSERT_FALSE((*p)->Tick(after(1s)));
  ASSERT_TRUE((*p)->OpenReport());
  fs.Write("/g/Logs/WoWCombatLog-2.txt", raidLines(50'000), after(2s));
  fs.FailRead("/g/Logs/WoWCombatLog-2.txt", base::Error::New("disk on fire"));
  base::Error err = (*p)->Tick(after(2s));
  EXPECT_NE(err.Message().find("disk on fire"), std::string::npos);
  EXPECT_FALSE((*p)->OpenReport());
  std::vector<Queued> all = Items(home.Queue());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
  (*p)->Close();
}

// A disk that fills up: no file that the queue or a report state writes
// may grow past the limit. On Linux that is the process's file size limit
// (SIGXFSZ ignored, so a write past it fails with EFBIG), set in a child
// process (inChild) so that it cannot reach the test program. Windows has
// no such limit: there the rig writes through a file system that stops
// each file's writes at the limit, and the body runs in this process.
class DiskLimit {
 public:
  // The file system to give the rig (RigOptions::FS).
  platform::FileSystem* FS() {
#ifdef _WIN32
    return &limited_;
#else
    return nullptr;
#endif
  }
  void Set(int64_t bytes) {
#ifdef _WIN32
    limited_.SetLimit(bytes);
#else
    setLimit(static_cast<rlim_t>(bytes));
#endif
  }
  void Lift() {
#ifdef _WIN32
    limited_.SetLimit(-1);
#else
    setLimit(RLIM_INFINITY);
#endif
  }

 private:
#ifdef _WIN32
  fakefs::SizeLimited limited_{platform::SystemFileSystem(), -1};
#else
  static void setLimit(rlim_t bytes) {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
#endif
};

// Runs `body` where a DiskLimit may be set: on Linux in a child process,
// whose gtest failures show up as its exit status; on Windows in this one.
template <class F>
void inChild(F body) {
#ifdef _WIN32
  body();
#else
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(Capture, DiskFullAtAReportsStartLosesNothing) {
  std::string log = raidLines(3 << 20);
  inChild([&] {
    DiskLimit disk;
    Rig rig(home, {.FS = disk.FS()});
    startEmpty(rig);
    home.Append("WoWCombatLog.txt", log);
    disk.Set(64);  // not even a report state fits
    base::Error err = rig.pipeline()->Tick(after(1s));
    EXPECT_TRUE(err) << "the start's save should have failed";
    disk.Lift();
    // The data of the failed poll is applied first, so nothing lies past the
    // session's end.
    EXPECT_FALSE(rig.CatchUp(after(2s)));
    ASSERT_FALSE(rig.pipeline()->Tick(after(20min)));
    std::vector<Queued> all = Items(home.Queue());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
    EXPECT_EQ(rawOf(all, all.back().Item.ReportKey), log);
  });
}

TEST_F(Capture, DiskFullAtCompletionIsTriedAgain) {
  std::string log = raidLines(2 << 20);
  inChild([&] {
    DiskLimit disk;
    Rig rig(home, {.FS = disk.FS()});
    startEmpty(rig);
    home.Append("WoWCombatLog.txt", log);
    ASSERT_FALSE(rig.CatchUp(after(1s)));
    disk.Set(64);
    EXPECT_TRUE(rig.pipeline()->Tick(after(16min)));
    EXPECT_TRUE(rig.pipeline()->OpenReport());  // kept open in memory
    disk.Lift();
    EXPECT_FALSE(rig.pipeline()->Tick(after(16min + 1s)));
    EXPECT_FALSE(rig.pipeline()->OpenReport());
    std::vector<Queued> all = Items(home.Queue());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Item.Kind, queue::Kind::kComplete);
    EXPECT_EQ(rawOf(all, all.back().Item.ReportKey), log);
    std::vector<state::Report> st = states();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_TRUE(st[0].Closed);
  });
}

TEST_F(Capture, ACompletionThatFailsAgainIsAbandonedBeforeTheNextReport) {
  std::string first = raidLines(1 << 20, 5);
  std::string second = raidLines(200'000, 6);
  second = second.substr(second.find('\n') + 1);
  inChild([&] {
    DiskLimit disk;
    Rig rig(home, {.FS = disk.FS()});
    startEmpty(rig);
    home.Append("WoWCombatLog.txt", first);
    ASSERT_FALSE(rig.CatchUp(after(1s)));
    std::string key = rig.pipeline()->OpenReport()->Key;
    disk.Set(16 << 10);  // report states fit, the last raw chunk does not
    EXPECT_TRUE(rig.pipeline()->Tick(after(16min)));
    disk.Lift();  // the game's own write
    home.Append("WoWCombatLog.txt", second);
    disk.Set(16 << 10);
    (void)rig.pipeline()->Tick(after(50min));
    std::optional<state::Report> open = rig.pipeline()->OpenReport();
    ASSERT_TRUE(open);
    EXPECT_NE(open->Key, key);
    base::Result<state::Report> old = state::Load(home.State(), key);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->Closed);
    for (const Queued& q : Items(home.Queue())) {
      EXPECT_FALSE(q.Item.Kind == queue::Kind::kComplete && q.Item.ReportKey == key);
    }
    EXPECT_EQ(rig.LogLines("a report was abandoned").size(), 1u);
  });
}

TEST_F(Capture, SettingsAndWatchWhileAReportIsOpen) {
  Rig rig(home);
  startEmpty(rig);
  home.Append("WoWCombatLog.txt", raidLines(100'000));
  ASSERT_FALSE(rig.CatchUp(after(1s)));
  rig.pipeline()->SetConfig({.ReportVisibility = "private",
                             .LoggingCharacter = character::Character{"eu", "normal", "Ann"}});
  EXPECT_EQ(rig.pipeline()->OpenReport()->Visibility, "public");
  EXPECT_TRUE(rig.pipeline()->OpenReport()->Auto);
  auto other = std::make_shared<watch::Watcher>(watch::Options{.Dir = "/nowhere"});
  EXPECT_FALSE(rig.pipeline()->SetWatch(other));
  ASSERT_FALSE(rig.pipeline()->Tick(after(16min)));
  EXPECT_TRUE(rig.pipeline()->SetWatch(other));
}

}  // namespace
}  // namespace qv::pipeline
