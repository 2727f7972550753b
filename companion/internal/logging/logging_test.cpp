/*
 * Checks the exact bytes of a record, which sinks it reaches, and when the log file rolls. Record
 * tests use Format or a MemorySink with a fixed clock, so whole lines can be compared. File tests
 * use a real temporary folder where modes, bytes and threads matter, and a fake file system with a
 * hand-moved clock where a rename has to fail and time has to pass. A base::Error is true when it
 * holds an error, so EXPECT_FALSE around a Write or Close expects success.
 */
#include "companion/internal/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "companion/platform/fileid/ops.h"
#include "testing/fakefs/fakefs.h"
#include "testing/testkit/testkit.h"

namespace qv::logging {

namespace {

namespace fs = std::filesystem;

// A folder for one test, removed with its contents at the end. The tests declare it before the
// File, so the file is closed before its folder is deleted.
class TempDir {
 public:
  TempDir() {
    auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-logging-", 0700);
    path_ = made ? *made : "";
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads in binary mode, so line feeds are compared as written. A file that cannot be opened also
// reads as "", so an empty result does not prove that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  // The temporary stream is destroyed at the end of the statement, so the data is in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << data;
}

// 500000000 ns and an offset of -240 minutes, which a record shows as ".500-04:00".
base::Time fixedTime() { return base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 500000000, -240); }

TEST(LoggerTest, RecordLayoutKeepsBoundAttributesFirst) {
  auto sink = std::make_shared<MemorySink>();
  Logger log(sink, {.Min = Level::kInfo, .Clock = fixedTime});
  Logger up = log.With({{"component", "uploader"}});
  base::Error err = base::Error::New("api: 500 boom");
  up.Warn("retrying", {{"attempt", 2},
                       {"in", base::Duration(std::chrono::milliseconds(1500))},
                       {"ok", true},
                       {"err", err},
                       {"path", "/v1/\"x\""}});
  // kDebug is -4 and the minimum kInfo is 0, so this leaves no line and the count below stays at
  // one.
  up.Debug("dropped below the level");
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_EQ(sink->Text(),
            "{\"time\":\"2024-07-28T14:36:49.500-04:00\",\"level\":\"WARN\","
            "\"msg\":\"retrying\",\"component\":\"uploader\",\"attempt\":2,"
            "\"in\":\"1.5s\",\"ok\":true,\"err\":\"api: 500 boom\","
            "\"path\":\"/v1/\\\"x\\\"\"}\n");
}

TEST(LoggerTest, TimeAlwaysHasThreeFractionDigitsAndZ) {
  // 999999999 ns has to stay .999, as rounding would carry into the next second, and 7000000 ns
  // has to keep its zeros as .007. The offset of 90 minutes checks the split into hours and
  // minutes, -600 the sign.
  struct Row {
    base::Time at;
    std::string want;
  } rows[] = {
      {base::Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, 0), "2024-01-02T03:04:05.000Z"},
      {base::Time::FromCivil(2024, 1, 2, 3, 4, 5, 999999999, 90), "2024-01-02T03:04:05.999+01:30"},
      {base::Time::FromCivil(2024, 1, 2, 3, 4, 5, 7000000, -600), "2024-01-02T03:04:05.007-10:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    std::string rec = Logger::Format(row.at, Level::kError, "m", "", {});
    EXPECT_EQ(rec, "{\"time\":\"" + row.want + "\",\"level\":\"ERROR\",\"msg\":\"m\"}\n");
  }
}

TEST(LoggerTest, DefaultLoggerDiscards) {
  Logger log;
  // Even the highest level is refused, because there is no core and so no sink.
  EXPECT_FALSE(log.Enabled(Level::kError));
  log.Error("nothing happens", {{"n", 1}});
}

class FailingSink : public Sink {
 public:
  base::Error Write(std::string_view) override { return base::Error::New("disk full"); }
};

TEST(LoggerTest, RecordThatFailsOnTheFileSkipsStandardError) {
  auto second = std::make_shared<MemorySink>();
  TeeSink failing(std::make_shared<FailingSink>(), second);
  EXPECT_TRUE(failing.Write("x\n"));
  EXPECT_EQ(second->Text(), "");

  // The second sink is used again on purpose: finding only "y\n" in it at the end shows once more
  // that "x\n" never arrived.
  auto first = std::make_shared<MemorySink>();
  TeeSink ok(first, second);
  EXPECT_FALSE(ok.Write("y\n"));
  EXPECT_EQ(first->Text(), "y\n");
  EXPECT_EQ(second->Text(), "y\n");
}

TEST(FileTest, RollsOnlyWhenTheLimitWouldBePassed) {
  // The default limit is 4194304 bytes and the file starts with 4194300. A record of 4 bytes lands
  // exactly on the limit and stays; one of 10 would make 4194310 and rolls.
  struct Row {
    size_t record;
    bool rolls;
  } rows[] = {{4, false}, {10, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    TempDir dir;
    std::string log = dir.path() + "/companion.log";
    std::string old(4194300, 'a');
    writeFile(log, old);
    ASSERT_FALSE(platform::Chmod(log, 0644));  // left wider by hand or an older version
    writeFile(log + ".1", "older generation");
    auto f = File::Open(dir.path(), 0);
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ((*f)->size(), 4194300);
    // One byte less than the row asks for, as the line feed added next makes up the full size.
    std::string rec(row.record - 1, 'r');
    rec.push_back('\n');
    EXPECT_FALSE((*f)->Write(rec));
    if (row.rolls) {
      EXPECT_EQ(readFile(log + ".1"), old);
      EXPECT_EQ(readFile(log), rec);
    } else {
      EXPECT_EQ(readFile(log), old + rec);
      EXPECT_EQ(readFile(log + ".1"), "older generation");
    }
    {  // the file is owner-only, new or old
      // Runs for both rows: without a roll it is the old 0644 file that opening must have
      // narrowed, with a roll it is a newly created one.
      auto st = platform::SystemFileSystem().Stat(log);
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(st->Mode, testing::kOwnerOnlyFile);
    }
  }
}

TEST(FileTest, RecordLargerThanTheLimitIsWrittenWholeIntoANewFile) {
  TempDir dir;
  auto f = File::Open(dir.path(), 16);
  ASSERT_TRUE(f.has_value());
  ASSERT_FALSE((*f)->Write("first\n"));
  std::string big(40, 'b');
  // 6 + 40 bytes pass the limit of 16, so the file rolls. The 40 bytes then go into the empty file
  // in one piece although they exceed the limit too.
  ASSERT_FALSE((*f)->Write(big));
  EXPECT_EQ(readFile(dir.path() + "/companion.log.1"), "first\n");
  EXPECT_EQ(readFile(dir.path() + "/companion.log"), big);
}

TEST(FileTest, FailedRollKeepsLoggingAndRetriesAMinuteLater) {
  fakefs::FakeFileSystem fs;
  fs.MakeDir("/logs");
  base::Time now = base::Time::FromUnix(1700000000, 0);
  // The clock captures now by reference, so changing the variable moves the File's time.
  auto f = File::Open("/logs", 10, {.FS = &fs, .Clock = [&] { return now; }});
  ASSERT_TRUE(f.has_value());
  ASSERT_FALSE((*f)->Write("12345678\n"));
  fs.FailNth(fakefs::Op::kRename, 1, platform::PathError("rename", "/logs/companion.log", EACCES));
  // 9 + 7 = 16 bytes pass the limit of 10 but not its double, so the record is kept in spite of
  // the failed rename.
  EXPECT_FALSE((*f)->Write("second\n"));  // roll fails, record kept
  EXPECT_EQ(fs.Read("/logs/companion.log"), "12345678\nsecond\n");
  EXPECT_EQ(fs.Count(fakefs::Op::kRename), 1);
  now = now.Add(std::chrono::seconds(59));
  // The file grows to 18 bytes, still within 20, so the record is written without another rename.
  EXPECT_FALSE((*f)->Write("3\n"));  // too soon for another try
  EXPECT_EQ(fs.Count(fakefs::Op::kRename), 1);
  // Exactly 60 seconds after the failure, which is already enough for a new try.
  now = now.Add(std::chrono::seconds(1));
  EXPECT_FALSE((*f)->Write("third\n"));  // tried again, and it works
  EXPECT_EQ(fs.Count(fakefs::Op::kRename), 2);
  EXPECT_EQ(fs.Read("/logs/companion.log.1"), "12345678\nsecond\n3\n");
  EXPECT_EQ(fs.Read("/logs/companion.log"), "third\n");
}

// A roll that keeps failing (the old file held open by another program)
// must not let the log grow without bound; standard error goes on.
TEST(FileTest, WhileRollsFailTheFileStopsAtTwiceTheLimit) {
  fakefs::FakeFileSystem fs;
  fs.MakeDir("/logs");
  base::Time now = base::Time::FromUnix(1700000000, 0);
  auto f = File::Open("/logs", 10, {.FS = &fs, .Clock = [&] { return now; }});
  ASSERT_TRUE(f.has_value());
  fs.FailAll(fakefs::Op::kRename, base::Error::New("rename: denied"));
  auto err = std::make_shared<MemorySink>();
  // Two clocks are at work: fixedTime stamps the records, while now spaces the File's rolls.
  Logger log(std::make_shared<TeeSink>(*f, err), {.Clock = fixedTime});
  // Each record is 66 bytes. The first goes into the empty file whatever its size; each later one
  // would pass 20 bytes, so the file drops it without an error and the tee still hands it to the
  // memory sink.
  for (int i = 0; i < 100; i++) {
    log.Info("x");
    now = now.Add(std::chrono::seconds(30));
  }
  EXPECT_LE(fs.Read("/logs/companion.log").size(), 20u + 200u);
  EXPECT_LE((*f)->size(), 2 * 10 + 200);
  EXPECT_EQ(err->Lines().size(), 100u);
  // The first write needs no roll. The second tries one, and with 30 seconds per step every other
  // write after it does, which makes 50 tries.
  EXPECT_LE(fs.Count(fakefs::Op::kRename), 51);

  fs.FailAll(fakefs::Op::kRename, {});
  // The last failed try was 30 seconds ago, so this brings the gap to 90 and the next write may
  // roll.
  now = now.Add(std::chrono::seconds(60));
  log.Info("back");
  EXPECT_THAT(fs.Read("/logs/companion.log"), ::testing::HasSubstr("\"msg\":\"back\""));
}

// Records from many threads, through many rolls, are never interleaved or
// split: every line in both generations is one whole record.
TEST(FileTest, ConcurrentWritersNeverSplitARecord) {
  TempDir dir;
  auto f = File::Open(dir.path(), 4096);
  ASSERT_TRUE(f.has_value());
  Logger log(*f, {.Min = Level::kInfo, .Clock = fixedTime});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // t is captured by value, because the loop changes it while the threads are running.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 300; i++) {
        log.Info("tick", {{"thread", t}, {"i", i}, {"pad", std::string(40, 'p')}});
      }
    });
  }
  for (auto& th : threads) th.join();
  // The 2400 records of about 136 bytes cause some eighty rolls. None exceeds the limit alone, so
  // the file must never end above it.
  EXPECT_LE((*f)->size(), 4096);
  for (const char* name : {"/companion.log", "/companion.log.1"}) {
    SCOPED_TRACE(name);
    std::string text = readFile(dir.path() + name);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    // std::regex: GoogleTest's own matcher knows no brackets on Windows.
    static const std::regex whole(
        "\\{\"time\":\"2024-07-28T14:36:49.500-04:00\",\"level\":\"INFO\","
        "\"msg\":\"tick\",\"thread\":[0-7],\"i\":[0-9]+,\"pad\":\"p+\"\\}");
    for (std::string line; std::getline(lines, line);) {
      // The whole line has to match, so two records run together or a torn one would fail.
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
  }
}

TEST(FileTest, CloseEndsWritingAndOpenFailureIsReported) {
  TempDir dir;
  auto f = File::Open(dir.path(), 0);
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE((*f)->Close());
  EXPECT_TRUE((*f)->Write("late\n"));
  // Open had already created the file, and the refused write added nothing to it.
  EXPECT_EQ(readFile(dir.path() + "/companion.log"), "");

  // Opening creates the log file but not its missing parent folders.
  auto missing = File::Open(dir.path() + "/no/such/folder", 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("open "));
}

TEST(NewTest, WritesRecordsToTheLogFileAtTheChosenLevel) {
  TempDir dir;
  auto opened = New(dir.path(), /*debug=*/false);
  ASSERT_TRUE(opened.has_value());
  opened->Log.Debug("hidden");
  opened->Log.Info("shown", {{"component", "main"}});
  EXPECT_FALSE(opened->File->Close());
  std::string text = readFile(dir.path() + "/companion.log");
  // Looks for a part of the line only, since New uses the real clock and the time cannot be
  // foreseen.
  EXPECT_THAT(
      text, ::testing::HasSubstr("\"level\":\"INFO\",\"msg\":\"shown\",\"component\":\"main\"}\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("hidden")));
}

}  // namespace
}  // namespace qv::logging
