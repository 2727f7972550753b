#include "companion/internal/watch/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/fakefs/fakefs.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* kNoSuchFile = "The system cannot find the file specified.";
#else
constexpr const char* kNoSuchFile = "No such file or directory";
#endif
constexpr int64_t MiB = 1 << 20;

Options defaults(std::string dir) {
  return Options{
      .Dir = std::move(dir), .NewReportIdle = 30min, .CompleteIdle = 15min, .ReadChunk = MiB};
}

const base::Time t0 = base::Time::FromUnix(1'700'000'000);
base::Time operator+(base::Time t, base::Duration d) { return t.Add(d); }

// The events of a poll in a compact form: "close a.txt@5 open b.txt@0
// data b.txt@0+3".
std::string summary(const Polled& p) {
  std::string out;
  for (const Event& e : p.Events) {
    if (!out.empty()) out += " ";
    out += e.Kind == KindOpen ? "open " : e.Kind == KindData ? "data " : "close ";
    out += platform::BaseName(e.Path) + "@" + std::to_string(e.Offset);
    if (e.Kind == KindData) out += "+" + std::to_string(e.Data.size());
  }
  if (p.Err) out += " error: " + p.Err.Message();
  return out;
}

// A real folder whose files get explicit modification times, so that which
// file is newest never depends on how fast the test runs.
class WatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto made =
        platform::MakeTempDir(std::filesystem::temp_directory_path().string(), "watch-", 0700);
    ASSERT_TRUE(made) << made.error().Message();
    root_ = *made;
    logs_ = platform::JoinPath(root_, "Logs");
    ASSERT_FALSE(platform::MakeDir(logs_, 0700));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Empties the logs folder (or removes it too).
  void clear(bool folderToo) {
    std::error_code ec;
    std::filesystem::remove_all(logs_, ec);
    if (!folderToo) {
      ASSERT_FALSE(platform::MakeDir(logs_, 0700));
    }
  }

  std::string path(const std::string& name) { return platform::JoinPath(logs_, name); }
  // Writes (or appends) and sets the modification time to t0 + `mod`.
  void put(const std::string& name, const std::string& data, base::Duration mod,
           bool append = false) {
    {
      std::ofstream f(path(name), append ? std::ios::app | std::ios::binary
                                         : std::ios::trunc | std::ios::binary);
      f << data;
    }
    touch(name, mod);
  }
  void touch(const std::string& name, base::Duration mod) {
    ASSERT_FALSE(platform::SetModTime(path(name), t0.Add(mod)));
  }

  std::string root_, logs_;
};

TEST_F(WatchTest, StartsAtTheEndOfTheNewestLog) {
  put("WoWCombatLog-old.txt", std::string(500, 'o'), 0s);
  put("WoWCombatLog.txt", std::string(10'000'000, 'x'), 10s);
  Watcher w(defaults(logs_));
  EXPECT_EQ(summary(w.Poll(t0 + 20s)), "");
  EXPECT_EQ(summary(w.Poll(t0 + 21s)), "");
  put("WoWCombatLog.txt", std::string(100, 'y'), 22s, /*append=*/true);
  Polled p = w.Poll(t0 + 22s);
  EXPECT_EQ(summary(p), "open WoWCombatLog.txt@10000000 data WoWCombatLog.txt@10000000+100");
  EXPECT_EQ(p.Events[1].Data, std::string(100, 'y'));
  EXPECT_TRUE(p.Events[1].At.Equal(t0 + 22s));
}

TEST_F(WatchTest, AFileCreatedLaterIsReadFromItsStart) {
  clear(/*folderToo=*/true);
  Watcher w(defaults(logs_));
  EXPECT_EQ(summary(w.Poll(t0)), "");  // the folder is missing: no file, no error
  ASSERT_FALSE(platform::MakeDir(logs_, 0700));
  put("notes.txt", "not a log", 0s);
  EXPECT_EQ(summary(w.Poll(t0 + 1s)), "");
  put("WoWCombatLog.txt", "12345", 1s);
  EXPECT_EQ(summary(w.Poll(t0 + 2s)), "open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+5");
}

TEST_F(WatchTest, ABacklogIsReadOneChunkPerPoll) {
  put("WoWCombatLog.txt", "", 0s);
  Watcher w(defaults(logs_));
  EXPECT_EQ(summary(w.Poll(t0)), "");
  std::string big(5 * MiB / 2, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 23);
  put("WoWCombatLog.txt", big, 1s);
  std::string got;
  std::vector<std::string> polls;
  for (int i = 1; i <= 4; i++) {
    Polled p = w.Poll(t0 + i * 1s);
    polls.push_back(summary(p));
    for (const Event& e : p.Events) got += e.Data;
  }
  EXPECT_THAT(polls,
              ::testing::ElementsAre("open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+1048576",
                                     "data WoWCombatLog.txt@1048576+1048576",
                                     "data WoWCombatLog.txt@2097152+524288", ""));
  EXPECT_EQ(got, big);
}

TEST_F(WatchTest, TheNewestFileWins) {
  // Equal times go to the greater name; a folder named like a log is skipped.
  put("WoWCombatLog-a.txt", "", 5s);
  put("WoWCombatLog-b.txt", "", 5s);
  ASSERT_FALSE(platform::MakeDir(path("WoWCombatLog-dir.txt"), 0700));
  touch("WoWCombatLog-dir.txt", 9s);
  Watcher w(defaults(logs_));
  EXPECT_EQ(summary(w.Poll(t0 + 10s)), "");
  put("WoWCombatLog-a.txt", "aa", 5s);
  put("WoWCombatLog-b.txt", "bbb", 5s);
  EXPECT_EQ(summary(w.Poll(t0 + 11s)), "open WoWCombatLog-b.txt@0 data WoWCombatLog-b.txt@0+3");
}

// The game began new logs while an older one was still being caught up
// with: the older one is read to its end first, then each newer one in the
// order they were written, and none is read again when it becomes the
// newest once more.
TEST_F(WatchTest, ABacklogIsReadToItsEndBeforeTheNewerLogsInTurn) {
  put("WoWCombatLog-1.txt", "", 0s);
  Watcher w(defaults(logs_));
  ASSERT_EQ(summary(w.Poll(t0)), "");
  put("WoWCombatLog-1.txt", std::string(3 * MiB + 5, 'a'), 1s);
  EXPECT_EQ(summary(w.Poll(t0 + 1s)),
            "open WoWCombatLog-1.txt@0 data WoWCombatLog-1.txt@0+1048576");
  put("WoWCombatLog-3.txt", "abc", 2s);  // names need not sort by time
  put("WoWCombatLog-2.txt", "newest", 3s);
  EXPECT_EQ(summary(w.Poll(t0 + 2s)), "data WoWCombatLog-1.txt@1048576+1048576");
  EXPECT_EQ(summary(w.Poll(t0 + 3s)), "data WoWCombatLog-1.txt@2097152+1048576");
  EXPECT_EQ(summary(w.Poll(t0 + 4s)), "data WoWCombatLog-1.txt@3145728+5");
  EXPECT_EQ(
      summary(w.Poll(t0 + 5s)),
      "close WoWCombatLog-1.txt@3145733 open WoWCombatLog-3.txt@0 data WoWCombatLog-3.txt@0+3");
  EXPECT_EQ(summary(w.Poll(t0 + 6s)),
            "close WoWCombatLog-3.txt@3 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+6");
  EXPECT_EQ(summary(w.Poll(t0 + 7s)), "");
  std::filesystem::rename(path("WoWCombatLog-2.txt"), path("kept.log"));
  EXPECT_EQ(summary(w.Poll(t0 + 8s)), "close WoWCombatLog-2.txt@6");
  EXPECT_EQ(summary(w.Poll(t0 + 9s)), "");
}

// A report is open on WoWCombatLog.txt with 10 bytes read; then something
// happens to the files between two polls.
TEST_F(WatchTest, AChangedFileClosesTheReportAndIsReadFromItsStart) {
  struct Row {
    const char* name;
    std::function<void(WatchTest*)> change;
    const char* want;
  };
  const Row rows[] = {
      {"another newer file", [](WatchTest* t) { t->put("WoWCombatLog-2.txt", "abc", 60s); },
       "close WoWCombatLog.txt@10 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3"},
      {"a newer empty file", [](WatchTest* t) { t->put("WoWCombatLog-2.txt", "", 60s); },
       "close WoWCombatLog.txt@10"},
      {"truncated below what was read",
       [](WatchTest* t) { t->put("WoWCombatLog.txt", "1234", 60s); },
       "close WoWCombatLog.txt@10 open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+4"},
      {"deleted and created again, longer",
       [](WatchTest* t) {
#ifdef _WIN32
         // NTFS never gives a re-created file the old one's reference (it
         // carries a sequence number); Wine on ext4 may hand the freed inode
         // out at once. A second name keeps the old inode in use, so the
         // new file cannot be given it.
         std::filesystem::create_hard_link(t->path("WoWCombatLog.txt"), t->path("kept.tmp"));
#endif
         std::remove(t->path("WoWCombatLog.txt").c_str());
         t->put("WoWCombatLog.txt", std::string(12, 'n'), 60s);
       },
       "close WoWCombatLog.txt@10 open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+12"},
      {"rotated: renamed away, a new file under the name",
       [](WatchTest* t) {
         std::rename(t->path("WoWCombatLog.txt").c_str(), t->path("old.log").c_str());
         t->put("WoWCombatLog.txt", std::string(10, 'r'), 60s);
       },
       "close WoWCombatLog.txt@10 open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+10"},
      {"appended: no change", [](WatchTest* t) { t->put("WoWCombatLog.txt", "++", 60s, true); },
       "data WoWCombatLog.txt@10+2"},
      {"deleted: nothing to read, the report stays open",
       [](WatchTest* t) { std::remove(t->path("WoWCombatLog.txt").c_str()); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clear(/*folderToo=*/false);
    put("WoWCombatLog.txt", "", 0s);
    Watcher w(defaults(logs_));
    ASSERT_EQ(summary(w.Poll(t0)), "");
    put("WoWCombatLog.txt", "0123456789", 1s);
    ASSERT_EQ(summary(w.Poll(t0 + 1s)), "open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+10");
    row.change(this);
    EXPECT_EQ(summary(w.Poll(t0 + 2s)), row.want);
  }
}

// WoWCombatLog-1.txt was followed until the newer WoWCombatLog-2.txt came,
// which closed its report at 4 bytes; a report is open on -2 with 6 bytes
// read. Then something happens to -2 between two polls, and later data
// arrives. No log is read from its start again unless it is new.
TEST_F(WatchTest, ACompletedLogIsNeverReadAgainAsANewReport) {
  struct Row {
    const char* name;
    std::function<void(WatchTest*)> change;
    const char* want;
    std::function<void(WatchTest*)> later;  // more data, at t0 + 70s
    const char* wantLater;
  };
  auto append = [](const char* name, const char* data) {
    return [=](WatchTest* t) { t->put(name, data, 70s, /*append=*/true); };
  };
  // A copy of -2 in its place: a new file with the same bytes.
  auto copyInPlace = [](WatchTest* t) {
    std::filesystem::copy_file(t->path("WoWCombatLog-2.txt"), t->path("copy.tmp"));
    std::filesystem::remove(t->path("WoWCombatLog-2.txt"));
    std::filesystem::rename(t->path("copy.tmp"), t->path("WoWCombatLog-2.txt"));
    t->touch("WoWCombatLog-2.txt", 60s);
  };
  const Row rows[] = {
      {"the current log deleted",
       [](WatchTest* t) { std::filesystem::remove(t->path("WoWCombatLog-2.txt")); },
       "close WoWCombatLog-2.txt@6", append("WoWCombatLog-1.txt", "++"),
       "open WoWCombatLog-1.txt@4 data WoWCombatLog-1.txt@4+2"},
      {"the current log renamed away",
       [](WatchTest* t) {
         std::filesystem::rename(t->path("WoWCombatLog-2.txt"), t->path("kept.log"));
       },
       "close WoWCombatLog-2.txt@6", append("WoWCombatLog-1.txt", "++"),
       "open WoWCombatLog-1.txt@4 data WoWCombatLog-1.txt@4+2"},
      {"the current log renamed to another log name",
       [](WatchTest* t) {
         std::filesystem::rename(t->path("WoWCombatLog-2.txt"), t->path("WoWCombatLog-3.txt"));
       },
       "close WoWCombatLog-2.txt@6", append("WoWCombatLog-3.txt", "++"),
       "open WoWCombatLog-3.txt@6 data WoWCombatLog-3.txt@6+2"},
      {"the current log truncated and written anew",
       [](WatchTest* t) { t->put("WoWCombatLog-2.txt", "xyz", 60s); },
       "close WoWCombatLog-2.txt@6 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3",
       append("WoWCombatLog-1.txt", "++"),
       "close WoWCombatLog-2.txt@3 open WoWCombatLog-1.txt@4 data WoWCombatLog-1.txt@4+2"},
      {"the current log replaced by a copy of itself", copyInPlace, "",
       append("WoWCombatLog-2.txt", "++"), "data WoWCombatLog-2.txt@6+2"},
      {"the current log replaced by a copy that grew",
       [=](WatchTest* t) {
         copyInPlace(t);
         t->put("WoWCombatLog-2.txt", "+", 60s, /*append=*/true);
       },
       "data WoWCombatLog-2.txt@6+1", append("WoWCombatLog-2.txt", "+"),
       "data WoWCombatLog-2.txt@7+1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clear(/*folderToo=*/false);
    put("WoWCombatLog-1.txt", "", 0s);
    Watcher w(defaults(logs_));
    ASSERT_EQ(summary(w.Poll(t0)), "");
    put("WoWCombatLog-1.txt", "abcd", 1s);
    ASSERT_EQ(summary(w.Poll(t0 + 1s)), "open WoWCombatLog-1.txt@0 data WoWCombatLog-1.txt@0+4");
    put("WoWCombatLog-2.txt", "012345", 20s);
    ASSERT_EQ(summary(w.Poll(t0 + 20s)),
              "close WoWCombatLog-1.txt@4 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+6");
    row.change(this);
    EXPECT_EQ(summary(w.Poll(t0 + 60s)), row.want);
    row.later(this);
    std::string got = summary(w.Poll(t0 + 70s));
    if (got.empty()) got = summary(w.Poll(t0 + 71s));
    EXPECT_EQ(got, row.wantLater);
  }
}

// The logs that lay in the folder at the first poll hold what was written
// before the watcher started: none of them is read from its start later.
TEST(WatchKnownTest, LogsFromBeforeTheStartAreReadOnlyWhereTheyGrew) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "older", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "newest", t0 + 1s);
  Watcher w(defaults("/Logs"), fs);
  ASSERT_EQ(summary(w.Poll(t0 + 2s)), "");
  fs.Append("/Logs/WoWCombatLog-2.txt", "++", t0 + 3s);
  ASSERT_EQ(summary(w.Poll(t0 + 3s)), "open WoWCombatLog-2.txt@6 data WoWCombatLog-2.txt@6+2");
  ASSERT_FALSE(fs.Remove("/Logs/WoWCombatLog-2.txt"));
  EXPECT_EQ(summary(w.Poll(t0 + 4s)), "close WoWCombatLog-2.txt@8");
  EXPECT_EQ(summary(w.Poll(t0 + 5s)), "");
  fs.Append("/Logs/WoWCombatLog-1.txt", "!", t0 + 6s);
  EXPECT_EQ(summary(w.Poll(t0 + 6s)), "open WoWCombatLog-1.txt@5 data WoWCombatLog-1.txt@5+1");
}

// A remembered log deleted, and a new one handed its identity by a file
// system that keeps no birth times: the new log's first bytes tell it apart,
// and it is read from its start.
TEST(WatchKnownTest, ANewLogUnderAFreedIdentityIsReadFromItsStart) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "older", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "newest", t0 + 1s);
  Watcher w(defaults("/Logs"), fs);
  ASSERT_EQ(summary(w.Poll(t0 + 2s)), "");
  fs.Write("/Logs/WoWCombatLog-3.txt", "brand new log", t0 + 3s);
  fs.ReuseId("/Logs/WoWCombatLog-3.txt", "/Logs/WoWCombatLog-1.txt", /*sameBirth=*/true);
  ASSERT_FALSE(fs.Remove("/Logs/WoWCombatLog-1.txt"));
  EXPECT_EQ(summary(w.Poll(t0 + 3s)), "open WoWCombatLog-3.txt@0 data WoWCombatLog-3.txt@0+13");
}

// After a restart the logs written before the resumed report's last data
// were seen by the last run; one written while the program was away is new.
TEST(WatchKnownTest, AResumedWatcherReadsOnlyTheLogsWrittenWhileItWasAway) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-0.txt", "done before", t0.Add(-1h));
  fs.Write("/Logs/WoWCombatLog-1.txt", "0123456789", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "abc", t0 + 30min);
  Watcher w(defaults("/Logs"), fs);
  ASSERT_FALSE(w.Resume("/Logs/WoWCombatLog-1.txt", 10, t0));
  EXPECT_EQ(summary(w.Poll(t0 + 1h)),
            "close WoWCombatLog-1.txt@10 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3");
  ASSERT_FALSE(fs.Remove("/Logs/WoWCombatLog-2.txt"));
  ASSERT_FALSE(fs.Remove("/Logs/WoWCombatLog-1.txt"));
  // Only -0 is left, read to its end by the last run: nothing to read.
  EXPECT_EQ(summary(w.Poll(t0 + 1h + 1s)), "close WoWCombatLog-2.txt@3");
  EXPECT_EQ(summary(w.Poll(t0 + 1h + 2s)), "");
}

// The quiet rules at their boundaries: a report opened with data at t0 + 1s.
TEST(WatchIdleTest, QuietRulesAtTheirBoundaries) {
  struct Row {
    const char* name;
    base::Duration gap;  // from the last data to the poll
    bool append;         // whether data arrived before the poll
    const char* want;
  };
  const Row rows[] = {
      {"quiet just under 15 minutes", 15min - 1ns, false, ""},
      {"quiet exactly 15 minutes", 15min, false, "close log.txt@4"},
      {"data after 20 minutes", 20min, true, "data log.txt@4+2"},
      {"data after exactly 30 minutes", 30min, true, "data log.txt@4+2"},
      {"data after 30 minutes and a tick", 30min + 1ns, true,
       "close log.txt@4 open log.txt@4 data log.txt@4+2"},
      {"data after 40 minutes", 40min, true, "close log.txt@4 open log.txt@4 data log.txt@4+2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fakefs::FakeFileSystem fs;
    fs.MakeDir("/Logs", t0);
    fs.Write("/Logs/WoWCombatLog.txt", "", t0);
    Watcher w(defaults("/Logs"), fs);
    ASSERT_EQ(summary(w.Poll(t0)), "");
    fs.Append("/Logs/WoWCombatLog.txt", "abcd", t0 + 1s);
    ASSERT_EQ(summary(w.Poll(t0 + 1s)), "open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+4");
    if (row.append) fs.Append("/Logs/WoWCombatLog.txt", "ef", t0 + 1s + row.gap);
    std::string got = summary(w.Poll(t0 + 1s + row.gap));
    // Names shortened for the table.
    for (size_t at; (at = got.find("WoWCombatLog.txt")) != std::string::npos;) {
      got.replace(at, 16, "log.txt");
    }
    EXPECT_EQ(got, row.want);
  }
}

TEST(WatchIdleTest, AClosedReportStaysClosedUntilNewData) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog.txt", "", t0);
  Watcher w(defaults("/Logs"), fs);
  (void)w.Poll(t0);
  fs.Append("/Logs/WoWCombatLog.txt", "abcd", t0);
  EXPECT_EQ(summary(w.Poll(t0 + 1s)), "open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+4");
  EXPECT_EQ(summary(w.Poll(t0 + 16min)), "close WoWCombatLog.txt@4");
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(summary(w.Poll(t0 + 17min)), "");
  fs.Append("/Logs/WoWCombatLog.txt", "e", t0 + 18min);
  EXPECT_EQ(summary(w.Poll(t0 + 18min)), "open WoWCombatLog.txt@4 data WoWCombatLog.txt@4+1");
}

TEST(WatchFakeTest, TheFirstPollReadsOnlyTheFirstBytes) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog.txt", std::string(10'000'000, 'x'), t0);
  Watcher w(defaults("/Logs"), fs);
  EXPECT_EQ(summary(w.Poll(t0 + 1s)), "");
  EXPECT_EQ(fs.bytesRead(), kHeadBytes);
}

TEST(WatchFakeTest, AReusedInodeIsAnotherFile) {
  // The file is deleted and created again with the same size; the file
  // system hands it the freed inode number. Only the birth time differs.
  fakefs::FakeFileSystem fs;
  const std::string log = "/Logs/WoWCombatLog.txt";
  fs.Write(log, "", t0);
  Watcher w(defaults("/Logs"), fs);
  (void)w.Poll(t0);
  fs.Append(log, "abcd", t0 + 1s);
  (void)w.Poll(t0 + 1s);
  fs.Write("/Logs/keep", "", t0);
  fs.Recreate(log, "wxyz", t0 + 2s);
  fs.ReuseId(log, "/Logs/keep");
  EXPECT_EQ(summary(w.Poll(t0 + 2s)),
            "close WoWCombatLog.txt@4 open WoWCombatLog.txt@0 data WoWCombatLog.txt@0+4");
}

TEST(WatchFakeTest, AFailedReadKeepsTheEventsBeforeItAndIsTriedAgain) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "", t0);
  Watcher w(defaults("/Logs"), fs);
  (void)w.Poll(t0);
  fs.Append("/Logs/WoWCombatLog-1.txt", "abcd", t0 + 1s);
  (void)w.Poll(t0 + 1s);
  fs.Write("/Logs/WoWCombatLog-2.txt", "xyz", t0 + 2s);
  // The folder as given, the name joined as the watcher joins it.
  const std::string second = platform::JoinPath("/Logs", "WoWCombatLog-2.txt");
  fs.FailOpen("/Logs/WoWCombatLog-2.txt", base::Error::New("access denied"));
  EXPECT_EQ(summary(w.Poll(t0 + 2s)),
            "close WoWCombatLog-1.txt@4 error: open " + second + ": access denied");
  fs.FailOpen("/Logs/WoWCombatLog-2.txt", {});
  fs.FailRead("/Logs/WoWCombatLog-2.txt", base::Error::New("device error"));
  EXPECT_EQ(summary(w.Poll(t0 + 3s)), " error: read " + second + " at 0: device error");
  fs.FailRead("/Logs/WoWCombatLog-2.txt", {});
  EXPECT_EQ(summary(w.Poll(t0 + 4s)), "open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3");
}

TEST(WatchFakeTest, AnUnreadableEntryIsSkipped) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "", t0 + 5s);
  fs.FailStat("/Logs/WoWCombatLog-2.txt", base::Error::New("locked"));
  Watcher w(defaults("/Logs"), fs);
  (void)w.Poll(t0);
  fs.Append("/Logs/WoWCombatLog-1.txt", "a", t0 + 1s);
  EXPECT_EQ(summary(w.Poll(t0 + 1s)), "open WoWCombatLog-1.txt@0 data WoWCombatLog-1.txt@0+1");
}

TEST_F(WatchTest, ResumeGoesOnWithTheOpenReport) {
  put("WoWCombatLog.txt", "0123456789", 0s);
  Watcher w(defaults(logs_));
  ASSERT_FALSE(w.Resume(path("WoWCombatLog.txt"), 6, t0));
  EXPECT_TRUE(w.IsOpen());
  // Resumed: the bytes after the saved offset are read at once, in the
  // same report.
  EXPECT_EQ(summary(w.Poll(t0 + 1s)), "data WoWCombatLog.txt@6+4");
}

#ifdef _WIN32
// An older build stored the log's path with "/" before its name; the file
// it names is the one the watcher now names with "\": the report goes on,
// and what was read is not read again.
TEST_F(WatchTest, ResumeTakesAMixedSeparatorPathForTheSameFile) {
  put("WoWCombatLog-x.txt", "0123456789", 0s);
  const std::string stored = logs_ + "/WoWCombatLog-x.txt";
  ASSERT_NE(stored, path("WoWCombatLog-x.txt"));
  // Without and with bytes to read again (up to 8, then the rest).
  struct Row {
    int64_t seen;
    const char* first;
    const char* next;
  } rows[] = {
      {0, "data WoWCombatLog-x.txt@6+4", "data WoWCombatLog-x.txt@10+2"},
      {8, "data WoWCombatLog-x.txt@6+2", "data WoWCombatLog-x.txt@8+4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seen);
    Watcher w(defaults(logs_));
    ASSERT_FALSE(w.Resume(stored, 6, t0, r.seen));
    EXPECT_EQ(summary(w.Poll(t0 + 1s)), r.first);
    put("WoWCombatLog-x.txt", "ab", 2s, /*append=*/true);
    EXPECT_EQ(summary(w.Poll(t0 + 2s)), r.next);
    put("WoWCombatLog-x.txt", "0123456789", 0s);  // as it was, for the next row
  }
}
#endif

TEST_F(WatchTest, ResumeFailuresChangeNothing) {
  put("WoWCombatLog.txt", "0123456789", 0s);
  struct Row {
    std::string file;
    int64_t offset;
    std::string want;
  };
  const Row rows[] = {
      {path("WoWCombatLog.txt"), 11,
       "resume " + path("WoWCombatLog.txt") +
           ": the file is 10 bytes, shorter than the saved offset 11"},
      {path("gone.txt"), 0,
       "resume " + path("gone.txt") + ": stat " + path("gone.txt") + ": " + kNoSuchFile},
      {path("WoWCombatLog.txt"), -1,
       "resume " + path("WoWCombatLog.txt") + ": the saved offset -1 is negative"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    Watcher w(defaults(logs_));
    base::Error err = w.Resume(row.file, row.offset, t0);
    EXPECT_EQ(err.Message(), row.want);
    EXPECT_FALSE(w.IsOpen());
    // Still unstarted: the first poll starts at the end of the file.
    EXPECT_EQ(summary(w.Poll(t0 + 1s)), "");
  }
}

}  // namespace
}  // namespace qv::watch

namespace qv::watch {
namespace {

// After a long downtime the replayed bytes before the saved offset stay in
// the resumed report; only bytes after it are judged against the saved
// last data time.
TEST(WatchResumeTest, ReplayedBytesNeverBeginANewReport) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog.txt", "0123456789", t0);
  Options o = defaults("/Logs");
  o.ReadChunk = 3;
  Watcher w(o, fs);
  ASSERT_FALSE(w.Resume("/Logs/WoWCombatLog.txt", 2, t0, /*seenUpTo=*/7));
  base::Time later = t0 + 2h;
  // Reads stop at the saved offset, then the new bytes begin a new report.
  EXPECT_EQ(summary(w.Poll(later)), "data WoWCombatLog.txt@2+3");
  EXPECT_EQ(summary(w.Poll(later)), "data WoWCombatLog.txt@5+2");
  EXPECT_EQ(summary(w.Poll(later)),
            "close WoWCombatLog.txt@7 open WoWCombatLog.txt@7 data WoWCombatLog.txt@7+3");
}

TEST(WatchResumeTest, TheReplayFinishesOnItsOwnFileBeforeANewerOne) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "0123456789", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "abc", t0 + 1h);
  Options o = defaults("/Logs");
  o.ReadChunk = 4;
  Watcher w(o, fs);
  ASSERT_FALSE(w.Resume("/Logs/WoWCombatLog-1.txt", 2, t0, /*seenUpTo=*/8));
  EXPECT_EQ(summary(w.Poll(t0 + 2h)), "data WoWCombatLog-1.txt@2+4");
  EXPECT_EQ(summary(w.Poll(t0 + 2h)), "data WoWCombatLog-1.txt@6+2");
  // The bytes written after the saved offset, long after the report's last
  // data, are a report of their own; then the newer log is followed.
  EXPECT_EQ(summary(w.Poll(t0 + 2h)),
            "close WoWCombatLog-1.txt@8 open WoWCombatLog-1.txt@8 data WoWCombatLog-1.txt@8+2");
  EXPECT_EQ(summary(w.Poll(t0 + 2h)),
            "close WoWCombatLog-1.txt@10 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3");
}

// The game began a new log while the resumed one was being caught up with
// (the new one is older than the report's last data): it is new all the
// same, read whole once the resumed log is read to its end.
TEST(WatchResumeTest, ALogBegunDuringTheCatchUpIsReadWhole) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog-1.txt", "0123456789", t0);
  fs.Write("/Logs/WoWCombatLog-2.txt", "abc", t0 + 1s);
  Options o = defaults("/Logs");
  o.ReadChunk = 4;
  Watcher w(o, fs);
  ASSERT_FALSE(w.Resume("/Logs/WoWCombatLog-1.txt", 2, t0 + 1min, /*seenUpTo=*/2));
  EXPECT_EQ(summary(w.Poll(t0 + 61s)), "data WoWCombatLog-1.txt@2+4");
  EXPECT_EQ(summary(w.Poll(t0 + 62s)), "data WoWCombatLog-1.txt@6+4");
  EXPECT_EQ(summary(w.Poll(t0 + 63s)),
            "close WoWCombatLog-1.txt@10 open WoWCombatLog-2.txt@0 data WoWCombatLog-2.txt@0+3");
}

TEST(WatchResumeTest, ReplayedBytesDoNotKeepAQuietReportOpen) {
  fakefs::FakeFileSystem fs;
  fs.Write("/Logs/WoWCombatLog.txt", "0123456789", t0);
  Watcher w(defaults("/Logs"), fs);
  ASSERT_FALSE(w.Resume("/Logs/WoWCombatLog.txt", 4, t0, /*seenUpTo=*/10));
  EXPECT_EQ(summary(w.Poll(t0 + 20min)), "data WoWCombatLog.txt@4+6");
  EXPECT_EQ(summary(w.Poll(t0 + 20min)), "close WoWCombatLog.txt@10");
}

}  // namespace
}  // namespace qv::watch
