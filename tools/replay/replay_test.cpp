#include "tools/replay/replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "testing/logwriter/logwriter.h"
#include "testing/testkit/testkit.h"
#include "tools/replay/internal/writer.h"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: a suite of another user or worktree
    // running beside this one never shares it.
    auto made = qv::testing::MakeTestDir("qv-replay-test-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::string_view bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  base::Result<Stats> run(const fs::path& log, const fs::path& out, bool force = false) {
    Args a{log.string(), out.string(), base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, -300), force};
    return replay::Run(a, report_, notes_);
  }

  fs::path dir_;
  std::stringstream report_, notes_;
};

TEST_F(ReplayTest, Arguments) {
  struct Row {
    std::vector<std::string_view> argv;
    std::string want;  // "LOG OUTDIR base [force] [help]" or the error's text
  } rows[] = {
      {{"a.txt", "out"}, "a.txt out none"},
      {{"--force", "a.txt", "out"}, "a.txt out none force"},
      {{"a.txt", "--help"}, "  none help"},
      {{"--base", "2024-07-28T20:00:00-04:00", "a.txt", "out"},
       "a.txt out 2024-07-28T20:00:00-04:00"},
      {{"a.txt", "--base=2024-07-28T20:00:00Z", "out"}, "a.txt out 2024-07-28T20:00:00Z"},
      {{"a.txt"}, std::string(Usage())},
      {{"a.txt", "out", "more"}, std::string(Usage())},
      {{"a.txt", "out", "--base"}, std::string(Usage())},
      {{"--base", "yesterday", "a.txt", "out"}, "--base: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    base::Result<Args> a = ParseArgs(row.argv);
    std::string got = a ? a->Log + " " + a->OutDir + " " +
                              (a->Base ? a->Base->RFC3339() : std::string("none")) +
                              (a->Force ? " force" : "") + (a->Help ? " help" : "")
                        : a.error().Message();
    EXPECT_EQ(got.substr(0, row.want.size()), row.want);
  }
  // The help names every argument and says what --base is for.
  for (std::string_view arg : {"LOG", "OUTDIR", "--base", "--force", "--help", "year"}) {
    EXPECT_NE(Help().find(arg), std::string_view::npos) << arg;
  }
}

TEST_F(ReplayTest, WritesEveryClosedFightAndTheStateAndHealth) {
  logwriter::RaidStats rs;
  const std::string log = logwriter::RaidNight({.Seed = 3, .Bytes = 3 << 20}, &rs);
  fs::path out = dir_ / "out";
  base::Result<Stats> st = run(write("log.txt", log), out);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->Bytes, static_cast<int64_t>(log.size()));
  EXPECT_EQ(st->Lines, rs.Lines);
  EXPECT_EQ(st->Events + st->ParseErrors + st->Unknown, rs.Lines);
  EXPECT_EQ(st->ParseErrors, 0);
  EXPECT_EQ(st->Unknown, 0);
  ASSERT_GE(st->Fights, rs.Encounters);
  int encounters = 0;
  for (int64_t i = 1; i <= st->Fights; ++i) {
    SCOPED_TRACE(i);
    const std::string stem = "fight-" + std::to_string(i);
    nlohmann::json record = nlohmann::json::parse(read(out / (stem + ".record.json")));
    EXPECT_EQ(record["index"], i);
    if (record["kind"] == "encounter") ++encounters;
    nlohmann::json summary = nlohmann::json::parse(read(out / (stem + ".json")));
    EXPECT_EQ(summary["fight_index"], i);
    EXPECT_TRUE(nlohmann::json::parse(read(out / (stem + ".metrics.json"))).is_array());
    EXPECT_EQ(read(out / (stem + ".parquet")).substr(0, 4), "PAR1");
  }
  EXPECT_EQ(encounters, rs.Encounters);
  // A report line per fight, in order, naming its kind and outcome.
  std::vector<std::string> lines;
  for (std::string l; std::getline(report_, l);) lines.push_back(l);
  ASSERT_EQ(static_cast<int64_t>(lines.size()), st->Fights);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind("fight " + std::to_string(i + 1) + ": ", 0), 0u);
    EXPECT_NE(lines[i].find(", top damage "), std::string::npos);
  }
  // A version-22 log needs no warning.
  EXPECT_EQ(notes_.str().find("warning"), std::string::npos) << notes_.str();
  EXPECT_FALSE(fs::exists(out / ("fight-" + std::to_string(st->Fights + 1) + ".json")));
  nlohmann::json health = nlohmann::json::parse(read(out / "health.json"));
  EXPECT_EQ(health["lines"], rs.Lines);
  const std::string state = read(out / "state.json");
  EXPECT_TRUE(session::Restore(state, PipelineOptions(base::Time())).has_value());
  EXPECT_EQ(st->Line().substr(0, std::to_string(log.size()).size() + 7),
            std::to_string(log.size()) + " bytes,");
}

TEST_F(ReplayTest, AnyFileContentIsAccepted) {
  std::mt19937_64 rng(9);
  std::string binary(3 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  struct Row {
    const char* name;
    std::string bytes;
    bool state;  // a state can be taken before the close
  } rows[] = {
      {"empty", "", false},
      {"binary", binary, true},
      {"one huge line", std::string(5 << 20, 'a'), false},
      {"text that is no log", std::string(3000, 'x') + "\n" + std::string(3000, ',') + "\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path out = dir_ / (std::string("out-") + row.name);
    base::Result<Stats> st = run(write(std::string(row.name) + ".txt", row.bytes), out);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(st->Bytes, static_cast<int64_t>(row.bytes.size()));
    EXPECT_TRUE(nlohmann::json::parse(read(out / "health.json")).is_object());
    EXPECT_EQ(fs::exists(out / "state.json"), row.state);
  }
}

TEST_F(ReplayTest, ReadAndWriteFailures) {
  base::Result<Stats> missing = run(dir_ / "nope.txt", dir_ / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "read " + (dir_ / "nope.txt").string() + ": No such file or directory");
  base::Result<Stats> folder = run(dir_, dir_ / "out");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Message(), "read " + dir_.string() + ": Is a directory");
  fs::path log = write("log.txt", "x\n");
  fs::path blocked = write("file", "");
  base::Result<Stats> unwritable = run(log, blocked / "out");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().Message().substr(0, 7), "create ");
}

// A second run into the same folder is refused; --force deletes the files
// of the first run, and only those, before writing its own.
TEST_F(ReplayTest, AFolderWithFightFilesNeedsForce) {
  const std::string log = logwriter::RaidNight({.Seed = 5, .Bytes = 1 << 20});
  fs::path in = write("log.txt", log), out = dir_ / "out";
  base::Result<Stats> first = run(in, out);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_GT(first->Fights, 0);
  write("out/fight-99.parquet", "stale");
  write("out/notes.txt", "mine");
  base::Result<Stats> again = run(in, out);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(
      again.error().Message(),
      out.string() + " already holds fight files (fight-1.json); give --force to replace them");
  base::Result<Stats> forced = run(in, out, true);
  ASSERT_TRUE(forced.has_value()) << forced.error().Message();
  EXPECT_EQ(forced->Fights, first->Fights);
  EXPECT_FALSE(fs::exists(out / "fight-99.parquet"));
  EXPECT_EQ(read(out / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(out / "fight-1.json"));
}

// A log whose version has no built-in layout is read through inference,
// and the run says so, naming the header's version.
TEST_F(ReplayTest, WarnsOfAnInferredLayout) {
  logwriter::Writer w(layout::RetailV16());
  const base::Time t = base::Time::FromCivil(2025, 3, 4, 20, 0, 0, 0, -300);
  std::string log = w.Header(t, 20, true, "10.0.2", 1) + "\n";
  for (int i = 0; i < 10; ++i) log += "not a line of the game\n";
  base::Result<Stats> st = run(write("v20.txt", log), dir_ / "out");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_NE(notes_.str().find("warning: the header named combat log version 20 (build 10.0.2), "
                              "which no built-in layout serves: the layout was inferred"),
            std::string::npos)
      << notes_.str();
  EXPECT_EQ(st->Unknown + st->ParseErrors, 10);
  EXPECT_EQ(st->Events, 1);  // the header
}

// A classic log, as the classic clients write it: version 9 has no layout
// yet, so the run reads none of it (inference would make up its figures),
// says so, counts its lines as not read and leaves OUTDIR alone. A version
// 9 header further down a retail log sends the rest to inference, and the
// warning names that header, not the first one.
TEST_F(ReplayTest, AVersion9LogIsNotReadAndSaysSo) {
  const std::string header =
      "1/15 20:11:32.117  COMBAT_LOG_VERSION,9,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.13.6,"
      "PROJECT_ID,2\r\n";
  const std::string body =
      "1/15 20:11:33.204  ENCOUNTER_START,663,\"Lucifron\",9,40,409\r\n"
      "\r\n"
      "1/15 20:11:34.008  SWING_DAMAGE,Player-4395-01C5EEA8,\"Ann-Whitemane\",0x511,0x0,"
      "Creature-0-4395-409-1-12118-00002B4C3A,\"Lucifron\",0x10a48,0x0,Player-4395-01C5EEA8,"
      "0000000000000000,4379,4379,1289,0,0,1,0,0,0,1000,1000,0,-1.0,-1.0,0,41,41,-1,1,0,0,0,nil,"
      "nil\r\n"
      "1/15 20:14:02.511  ENCOUNTER_END,663,\"Lucifron\",9,40,1";  // no last line feed
  const fs::path out = dir_ / "out";
  base::Result<Stats> st = run(write("WoWCombatLog.txt", header + body), out);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(notes_.str(),
            "warning: the log is combat log version 9 (build 1.13.6), which is not supported "
            "yet: classic logs need a layout of their own, so its 4 lines were not read\n");
  EXPECT_EQ(st->Lines, 4);  // the blank line is no line
  EXPECT_EQ(st->NotRead, 4);
  EXPECT_EQ(st->Events + st->ParseErrors + st->Unknown + st->Fights, 0);
  EXPECT_EQ(st->Bytes, static_cast<int64_t>(header.size() + body.size()));
  EXPECT_NE(st->Line().find(" lines, 0 events (0 parse errors, 0 unknown, 4 not read), 0 fights"),
            std::string::npos)
      << st->Line();
  EXPECT_EQ(report_.str(), "");
  EXPECT_FALSE(fs::exists(out));

  logwriter::Writer w(layout::RetailV22());
  const base::Time t = base::Time::FromCivil(2025, 3, 4, 20, 0, 0, 0, -300);
  notes_.str("");
  st = run(write("retail.txt", w.Header(t, 22, true, "11.1.0", 1) + "\n" + header), out);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->NotRead, 0);
  EXPECT_EQ(st->Lines, 2);
  EXPECT_NE(notes_.str().find("warning: the header named combat log version 9 (build 1.13.6), "
                              "which is not supported yet (classic logs need a layout of their "
                              "own): the layout was inferred"),
            std::string::npos)
      << notes_.str();
}

// The fights' files are written on the writer's thread: a write that fails
// there stops the writing at that fight (no later fight is written or
// reported, as a run writing them one by one would stop), and every call
// after it, and the last wait, give its error.
TEST_F(ReplayTest, AFailedFightWriteStopsTheWritingAndIsReported) {
  const fs::path gone = dir_ / "gone";
  base::Error first, last;
  {
    FightWriter w(gone, report_, notes_);
    for (int64_t i = 1; i <= 6; ++i) {
      session::Closed c;
      c.Fight.Index = i;
      c.Fight.Kind = fight::KindTrash;
      c.Fight.Name = "Trash";
      if (base::Error e = w.Hand(std::move(c)); e && !first) first = e;
    }
    last = w.Finish();
    EXPECT_EQ(w.Check().Message(), last.Message());
  }
  const std::string want =
      "write " + (gone / "fight-1.json.tmp").string() + ": cannot write the file";
  ASSERT_TRUE(last);
  EXPECT_EQ(last.Message(), want);
  if (first) {
    EXPECT_EQ(first.Message(), want);
  }
  EXPECT_EQ(report_.str(),
            "fight 1: trash \"Trash\" 0:00.000, top damage none, top healing none\n");
  EXPECT_FALSE(fs::exists(gone));

  // A folder that is there takes every fight, in the order handed over,
  // long ones (which only the first thread takes) among short ones.
  std::stringstream report;
  {
    FightWriter w(dir_, report, notes_);
    for (int64_t i = 1; i <= 4; ++i) {
      session::Closed c;
      c.Fight.Index = i;
      c.Fight.Kind = fight::KindTrash;
      if (i % 2 == 1) c.Fight.EndOffset = FightWriter::kShortBytes + 1;
      ASSERT_FALSE(w.Hand(std::move(c)));
    }
    ASSERT_FALSE(w.Finish());
  }
  std::vector<std::string> lines;
  for (std::string l; std::getline(report, l);) lines.push_back(l.substr(0, 8));
  EXPECT_EQ(lines, (std::vector<std::string>{"fight 1:", "fight 2:", "fight 3:", "fight 4:"}));
  for (const char* name :
       {"fight-4.json", "fight-4.record.json", "fight-4.metrics.json", "fight-4.parquet"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }

  // The events file is written as it is encoded: one that cannot be
  // written stops the writing too, and leaves no file behind.
  const fs::path blocked = dir_ / "events";
  fs::create_directories(blocked / "fight-1.parquet.tmp");
  {
    FightWriter w(blocked, report, notes_);
    session::Closed c;
    c.Fight.Index = 1;
    c.Fight.Kind = fight::KindTrash;
    ASSERT_FALSE(w.Hand(std::move(c)));
    EXPECT_EQ(w.Finish().Message(),
              "write " + (blocked / "fight-1.parquet.tmp").string() + ": cannot write the file");
  }
  EXPECT_TRUE(fs::exists(blocked / "fight-1.json"));
  EXPECT_FALSE(fs::exists(blocked / "fight-1.parquet"));
}

}  // namespace
}  // namespace qv::replay
