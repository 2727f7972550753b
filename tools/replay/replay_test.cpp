#include "tools/replay/replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/json.h"
#include "logs/engine/parquet/parquet.h"
#include "testing/logwriter/logwriter.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"
#include "testing/testkit/testkit.h"
#include "tools/replay/internal/writer.h"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

const base::Time kBase = base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, -300);

// The file's modification time, as the run reads it.
base::Time modifiedAt(const fs::path& p) {
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return base::Time::FromUnixNano(
             std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count())
      .In(base::NowLocal().OffsetMinutes());
}

void setModified(const fs::path& p, base::Time t) {
  std::chrono::sys_time<std::chrono::nanoseconds> sys{std::chrono::nanoseconds(t.UnixNano())};
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// The files a run writes for `log`, made straight from the companion's own
// session for a report that begins at the log's start, fed 1 MiB at a time
// as the log watcher reads, with the clock at `start`: name to bytes.
std::map<std::string, std::string> companionFiles(std::string_view log, base::Time start) {
  session::Session s = session::New(session::ReportOptions("replay", start, ""));
  parquet::EventsWriter events;
  std::map<std::string, std::string> files;
  auto take = [&](const base::Result<session::Output>& out) {
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    for (const session::Closed& c : out->Closed) {
      const std::string stem = "fight-" + std::to_string(c.Fight.Index);
      files[stem + ".json"] = summary::ToJSON(c.Summary);
      files[stem + ".record.json"] = fight::ToJSON(c.Fight);
      base::JsonWriter m;
      m.BeginArray();
      for (const summary::MetricRow& row : c.Metrics) summary::WriteJSON(m, row);
      m.EndArray();
      files[stem + ".metrics.json"] = m.str();
      base::Result<std::string> file = events.Marshal(c.Events);
      ASSERT_TRUE(file.has_value()) << file.error().Message();
      files[stem + ".parquet"] = *file;
    }
  };
  constexpr size_t kPoll = 1 << 20;
  for (size_t at = 0; at < log.size(); at += kPoll) {
    take(s.Feed(log.substr(at, kPoll), static_cast<int64_t>(at)));
  }
  base::Result<std::string> state = s.State();
  if (state) files["state.json"] = *state;
  take(s.Close());
  base::JsonWriter h(2);
  session::WriteJSON(h, s.Health());
  files["health.json"] = h.str() + "\n";
  return files;
}

std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    files[e.path().filename().string()] = ss.str();
  }
  return files;
}

// The numbers below zero in a JSON document, with where they stand.
std::vector<std::string> negatives(const nlohmann::json& doc) {
  std::vector<std::string> found;
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& j,
                                                                            const std::string& at) {
    if (j.is_object()) {
      for (const auto& [k, v] : j.items()) walk(v, at + "." + k);
    } else if (j.is_array()) {
      for (const auto& v : j) walk(v, at + "[]");
    } else if (j.is_number() && j.get<double>() < 0) {
      found.push_back(at + " " + j.dump());
    }
  };
  walk(doc, "");
  return found;
}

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
  base::Result<Stats> run(const fs::path& log, const fs::path& out, bool force = false,
                          std::optional<base::Time> base = kBase) {
    Args a{log.string(), out.string(), base, force};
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
  for (std::string_view arg :
       {"LOG", "OUTDIR", "--base", "--force", "--help", "year", "first", "modification time"}) {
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
  EXPECT_TRUE(
      session::Restore(state, session::ReportOptions("replay", base::Time(), "")).has_value());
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
                              "which no built-in layout serves: the layout was inferred from the "
                              "lines, as the companion infers it"),
            std::string::npos)
      << notes_.str();
  EXPECT_EQ(st->Unknown + st->ParseErrors, 10);
  EXPECT_EQ(st->Events, 1);  // the header
}

// A classic log (version 9, which no built-in layout serves) is read as the
// companion reads it, through inference, wherever its header stands before
// the first fight; the run writes what the companion's session gives and
// warns that the layout was inferred.
TEST_F(ReplayTest, AClassicLogIsReadAsTheCompanionReadsIt) {
  logwriter::RaidStats rs;
  const std::string night = logwriter::RaidNight(
      {.Seed = 4, .Bytes = 2 << 20, .Layout = layout::ClassicWiki(), .Start = kBase}, &rs);
  const logwriter::Writer w(layout::ClassicWiki());
  const std::string header = w.Header(kBase, 9, true, "1.15.4", 2) + "\r\n";
  const std::string zone = w.ZoneChange(kBase, 409, "Molten Core", 9) + "\r\n";
  const std::string body = night.substr(night.find('\n') + 1);  // its own header dropped
  struct Row {
    const char* name;
    std::string log;
  } rows[] = {
      {"header first", header + body},
      {"header second", zone + header + body},
  };
  int64_t fights = -1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    notes_.str("");
    const fs::path out = dir_ / row.name;
    base::Result<Stats> st = run(write(std::string(row.name) + ".txt", row.log), out);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_GE(st->Fights, rs.Encounters);
    EXPECT_EQ(filesIn(out), companionFiles(row.log, kBase));
    nlohmann::json health = nlohmann::json::parse(read(out / "health.json"));
    EXPECT_EQ(health["layout"], "inferred");
    EXPECT_EQ(health["lines"], st->Lines);
    EXPECT_LT(st->ParseErrors + st->Unknown, st->Lines / 100) << st->Line();
    EXPECT_NE(notes_.str().find("warning: the header named combat log version 9 (build 1.15.4), "
                                "which no built-in layout serves (classic logs have none of "
                                "their own): the layout was inferred from the lines"),
              std::string::npos)
        << notes_.str();
    if (fights >= 0) {
      EXPECT_EQ(st->Fights, fights);
    }
    fights = st->Fights;
  }
}

// The real logs come out as the companion's session makes them, and read
// as a player would: no figure below zero, no time after the file was last
// written (a log without years in its stamps included), every fight ended.
TEST_F(ReplayTest, TheRealLogsComeOutAsTheCompanionMakesThem) {
  std::string why;
  const std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const fs::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.filename().string());
    const fs::path out = dir_ / path.stem();
    base::Result<Stats> st = run(path, out, false, std::nullopt);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_GT(st->Fights, 0);
    const std::string log = reallogs::Read(path);
    const base::Time modified = modifiedAt(path);
    std::istringstream in(log);
    EXPECT_EQ(filesIn(out), companionFiles(log, FirstLineTime(in, modified)));
    for (int64_t i = 1; i <= st->Fights; ++i) {
      SCOPED_TRACE(i);
      const std::string stem = "fight-" + std::to_string(i);
      EXPECT_EQ(negatives(nlohmann::json::parse(read(out / (stem + ".json")))),
                std::vector<std::string>());
      EXPECT_EQ(negatives(nlohmann::json::parse(read(out / (stem + ".metrics.json")))),
                std::vector<std::string>());
      nlohmann::json record = nlohmann::json::parse(read(out / (stem + ".record.json")));
      EXPECT_FALSE(record["in_progress"].get<bool>());
      base::Result<base::Time> start = base::Time::ParseRFC3339(record["start"].get<std::string>());
      base::Result<base::Time> end = base::Time::ParseRFC3339(record["end"].get<std::string>());
      ASSERT_TRUE(start && end);
      EXPECT_FALSE(end->Before(*start)) << record["start"] << " " << record["end"];
      EXPECT_FALSE(end->After(modified)) << record["end"] << " after " << modified.RFC3339();
    }
  }
}

// Without --base the clock starts at the log's first line: a stamp without
// a year takes the latest year that puts it no more than a day after the
// file's modification time (as the machine shows that time), so a log
// replayed long after it was written stays where it was written.
TEST_F(ReplayTest, TheClockStartsAtTheFirstLine) {
  const int64_t local = base::NowLocal().OffsetMinutes();
  auto shown = [&](int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi) {
    return base::Time::FromCivil(y, mo, d, h, mi, 0, 0, local);
  };
  struct Row {
    const char* name;
    std::string log;
    base::Time modified;
    std::string want;
  } rows[] = {
      {"earlier this year", "1/3 19:06:32.739  ZONE_CHANGE,1,\"A\",0\n", shown(2026, 12, 25, 8, 0),
       "2026-01-03T19:06:32.739Z"},
      {"a day later: another zone", "12/26 12:00:00.000  X\n", shown(2026, 12, 25, 12, 0),
       "2026-12-26T12:00:00Z"},
      {"more than a day later: last year", "12/26 12:01:00.000  X\n", shown(2026, 12, 25, 12, 0),
       "2025-12-26T12:01:00Z"},
      {"same day, earlier", "12/25 11:59:00.000  X\n", shown(2026, 12, 25, 12, 0),
       "2026-12-25T11:59:00Z"},
      {"across new year", "12/31 23:59:58.000  X\n1/1 00:00:01.000  X\n", shown(2027, 1, 1, 0, 30),
       "2026-12-31T23:59:58Z"},
      {"stamps with a year", "7/28/2024 14:36:49.528-4  X\n", shown(2026, 12, 25, 8, 0),
       "2024-07-28T14:36:49.528-04:00"},
      {"after lines without one", "junk\n\nx/y 12:00:00.000  X\n3/4 19:00:00.000  X\n",
       shown(2026, 12, 25, 8, 0), "2026-03-04T19:00:00Z"},
      {"no stamp at all", "junk\nmore junk", shown(2026, 12, 25, 8, 0),
       shown(2026, 12, 25, 8, 0).RFC3339()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.log);
    EXPECT_EQ(FirstLineTime(in, row.modified).RFC3339(), row.want);
    std::string all(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(all, row.log);  // left at its start
  }

  // The run looks for that start in the first chunk it reads and, when
  // that holds no stamp, further on: a yearless line past a chunk of lines
  // without one is still in the year the rule gives.
  std::string late;
  while (late.size() <= static_cast<size_t>(kChunk)) late += "junk without a stamp\n";
  late += "12/26 12:01:00.000  X\n";
  const fs::path latePath = write("late.txt", late);
  setModified(latePath, shown(2026, 12, 25, 12, 0));
  base::Result<Stats> lateRun = run(latePath, dir_ / "late", false, std::nullopt);
  ASSERT_TRUE(lateRun.has_value()) << lateRun.error().Message();
  EXPECT_EQ(nlohmann::json::parse(read(dir_ / "late" / "state.json"))["clock"],
            "2025-12-26T12:01:00Z");

  // A yearless log across New Year, replayed without --base: its fight
  // stays in the days it was written, with one year rollover in it.
  logwriter::Writer w(layout::RetailV16());
  const logwriter::Unit me{"Player-1-00000001", "Aria", 0x511};
  const logwriter::Unit mob{"Creature-0-1-1-1-100-0000000001", "Gnasher", 0xa48};
  base::Time t = base::Time::FromCivil(2026, 12, 31, 23, 59, 50, 0);
  std::string log = w.Header(t, 16, true, "8.3.0", 1) + "\n";
  for (int i = 0; i < 30; ++i) {
    log += w.Damage(t, "SPELL_DAMAGE", me, mob, {116, "Frostbolt", 16}, {}, {.Amount = 100}) + "\n";
    t = t.Add(std::chrono::seconds(1));
  }
  const fs::path path = write("newyear.txt", log);
  setModified(path, base::Time::FromCivil(2027, 1, 1, 0, 5, 0, 0, local));
  base::Result<Stats> st = run(path, dir_ / "newyear", false, std::nullopt);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  ASSERT_EQ(st->Fights, 1);
  nlohmann::json record = nlohmann::json::parse(read(dir_ / "newyear" / "fight-1.record.json"));
  EXPECT_EQ(record["start"], "2026-12-31T23:59:50Z");
  EXPECT_EQ(record["end"], "2027-01-01T00:00:19Z");
  EXPECT_EQ(nlohmann::json::parse(read(dir_ / "newyear" / "health.json"))["year_rollovers"], 1);
}

// The fights' files are written on the writer's thread: a write that fails
// there stops the writing at that fight (no later fight is written or
// reported, as a run writing them one by one would stop), and every call
// after it, and the last wait, give its error.
TEST_F(ReplayTest, AFailedFightWriteStopsTheWritingAndIsReported) {
  // Fights handed as the log is fed, and the session's close's, which no
  // thread takes when none runs yet: the caller's Finish writes them.
  auto trash = [](int64_t index) {
    session::Closed c;
    c.Fight.Index = index;
    c.Fight.Kind = fight::KindTrash;
    return c;
  };
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "handed at the close" : "handed while feeding");
    const fs::path gone = dir_ / "gone";
    base::Error first, last;
    std::stringstream failedReport;
    {
      FightWriter w(gone, failedReport, notes_);
      for (int64_t i = 1; i <= 6; ++i) {
        session::Closed c = trash(i);
        c.Fight.Name = "Trash";
        if (base::Error e = w.Hand(std::move(c), closing); e && !first) first = e;
      }
      last = w.Finish();
      EXPECT_EQ(w.Check().Message(), last.Message());
    }
    const std::string want =
        "write " + (gone / "fight-1.json").string() + ": cannot write the file";
    ASSERT_TRUE(last);
    EXPECT_EQ(last.Message(), want);
    if (first) {
      EXPECT_EQ(first.Message(), want);
    }
    EXPECT_EQ(failedReport.str(),
              "fight 1: trash \"Trash\" 0:00.000, top damage none, top healing none\n");
    EXPECT_FALSE(fs::exists(gone));

    // A folder that is there takes every fight, in the order handed over,
    // long ones (which only the first thread takes, and which span more
    // than the fights beyond the bound may together) among short ones.
    const fs::path there = dir_ / (closing ? "closing" : "feeding");
    fs::create_directories(there);
    std::stringstream report;
    {
      FightWriter w(there, report, notes_);
      for (int64_t i = 1; i <= 4; ++i) {
        session::Closed c = trash(i);
        if (i % 2 == 1) c.Fight.EndOffset = FightWriter::kExtraBytes + 1;
        ASSERT_FALSE(w.Hand(std::move(c), closing));
      }
      ASSERT_FALSE(w.Finish());
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(report, l);) lines.push_back(l.substr(0, 8));
    EXPECT_EQ(lines, (std::vector<std::string>{"fight 1:", "fight 2:", "fight 3:", "fight 4:"}));
    for (const char* name :
         {"fight-4.json", "fight-4.record.json", "fight-4.metrics.json", "fight-4.parquet"}) {
      EXPECT_TRUE(fs::exists(there / name)) << name;
    }
  }
  std::stringstream report;

  // The events file is written as it is encoded: one that cannot be made
  // stops the writing too, and one that fails as it is written is removed,
  // so that no file but whole ones is left behind.
  struct Blocked {
    const char* what;
    std::function<void(const fs::path&)> block;
    bool made;  // the file is made, and removed when its writing fails
  };
  std::vector<Blocked> blocks = {
      {"a folder in its place", [](const fs::path& p) { fs::create_directories(p); }, false}};
#ifndef _WIN32
  blocks.push_back(
      {"a full device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }, true});
#endif
  for (const Blocked& b : blocks) {
    SCOPED_TRACE(b.what);
    const fs::path blocked = dir_ / "events" / b.what;
    fs::create_directories(blocked);
    b.block(blocked / "fight-1.parquet");
    {
      FightWriter w(blocked, report, notes_);
      session::Closed c;
      c.Fight.Index = 1;
      c.Fight.Kind = fight::KindTrash;
      ASSERT_FALSE(w.Hand(std::move(c)));
      EXPECT_EQ(w.Finish().Message(),
                "write " + (blocked / "fight-1.parquet").string() + ": cannot write the file");
    }
    EXPECT_TRUE(fs::exists(blocked / "fight-1.json"));
    const fs::file_status left = fs::symlink_status(blocked / "fight-1.parquet");
    if (b.made) {
      EXPECT_FALSE(fs::exists(left));
    } else {
      EXPECT_TRUE(fs::is_directory(left));  // not the run's: left as it was
    }
  }
}

}  // namespace
}  // namespace qv::replay
