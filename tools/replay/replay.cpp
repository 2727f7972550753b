// The replay run: check the log and the output folder, find where its
// clock starts (in the first chunk read, most often), then read it
// `kChunk` (2 MiB; a smaller log whole) at a time, feed each chunk and
// hand the fights it closed to the writer (internal/writer.h), which
// writes their files on threads of their own and reports a line for each;
// at the end take the saved state, close the session, write the last
// fights, the health record and the state, and warn about an inferred or
// unverified layout. Files are written in place; one whose writing fails
// is removed. The files of a run, which --force deletes:
//
//   fight-<N>.json, fight-<N>.record.json, fight-<N>.metrics.json,
//   fight-<N>.parquet, health.json, state.json (and .tmp siblings of
//   them, which runs that wrote through temporary files may have left)
#include "tools/replay/replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json.h"
#include "base/tasks.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/summary/summary.h"
#include "tools/replay/internal/writer.h"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

// The file's modification time, in UTC.
base::Time modificationTime(const fs::path& path, base::Error* err) {
  std::error_code ec;
  fs::file_time_type mt = fs::last_write_time(path, ec);
  if (ec) {
    *err = base::Errorf("read %s: %s", path.string(), ec.message());
    return base::Time();
  }
  auto sys = std::chrono::file_clock::to_sys(mt);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return base::Time::FromUnixNano(ns);
}

// `t` as this machine shows it (in its zone's offset now).
base::Time shownHere(base::Time t) { return t.In(base::NowLocal().OffsetMinutes()); }

// Whether `name` is one of the files a run writes; `fight` tells whether
// it is a fight's file.
bool runFile(std::string_view name, bool* fight) {
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  *fight = false;
  if (name == "health.json" || name == "state.json") return true;
  if (!name.starts_with("fight-")) return false;
  name.remove_prefix(6);
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') digits++;
  if (digits == 0) return false;
  name.remove_prefix(digits);
  *fight =
      name == ".json" || name == ".record.json" || name == ".metrics.json" || name == ".parquet";
  return *fight;
}

// Refuses a folder that holds fight files unless `force`, which deletes
// every file of an earlier run first.
base::Error prepareOutDir(const fs::path& dir, bool force) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return base::Error();
  std::vector<fs::path> files;
  std::string firstFight;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    bool fight = false;
    if (!runFile(name, &fight)) continue;
    files.push_back(e.path());
    if (fight && (firstFight.empty() || name < firstFight)) firstFight = name;
  }
  if (ec) return base::Errorf("read %s: %s", dir.string(), ec.message());
  if (firstFight.empty()) return base::Error();
  if (!force) {
    return base::Errorf("%s already holds fight files (%s); give --force to replace them",
                        dir.string(), firstFight);
  }
  for (const fs::path& p : files) {
    if (!fs::remove(p, ec) && ec) return base::Errorf("remove %s: %s", p.string(), ec.message());
  }
  return base::Error();
}

std::string clockText(int64_t ms) {
  if (ms < 0) ms = 0;
  return base::Sprintf("%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
}

// "<name> (<amount>)" of the player with the largest amount, or "none".
template <class Amount>
std::string top(const std::vector<summary::RosterRow>& roster, Amount amount) {
  const summary::RosterRow* best = nullptr;
  for (const summary::RosterRow& r : roster) {
    if (amount(r) > 0 && (best == nullptr || amount(r) > amount(*best))) best = &r;
  }
  if (best == nullptr) return "none";
  return base::Sprintf("%s (%d)", best->Name.empty() ? best->GUID : best->Name, amount(*best));
}

// Hands the closed fights of `out` to `w` (`closing`: those of the
// session's close).
base::Error take(session::Output& out, FightWriter& w, Stats* st, bool closing = false) {
  for (session::Closed& c : out.Closed) {
    if (c.Fight.Index <= 0) continue;  // discarded fights have no files
    st->Fights++;
    st->LargestFight = std::max(st->LargestFight, c.Fight.EndOffset - c.Fight.StartOffset);
    if (base::Error e = w.Hand(std::move(c), closing)) return e;
  }
  return base::Error();
}

// The warning about the layout the run was read with, or empty.
std::string layoutWarning(const session::Health& h, const std::optional<layout::Header>& header) {
  std::string named = "the log has no COMBAT_LOG_VERSION header";
  std::string serves = "which no built-in layout serves";
  if (header) {
    named = base::Sprintf("the header named combat log version %d", header->Version);
    if (!header->Build.empty()) named += base::Sprintf(" (build %s)", header->Build);
    if (layout::NotSupportedYet({.Version = header->Version})) {
      serves = "which no built-in layout serves (classic logs have none of their own)";
    }
  }
  if (h.LayoutInferred) {
    return base::Sprintf(
        "warning: %s, %s: the layout was inferred from the lines, as the companion infers it, "
        "so figures may be wrong",
        named, serves);
  }
  if (!h.LayoutVerified && !h.Layout.empty()) {
    return base::Sprintf("warning: layout %q is unverified; %s", h.Layout, named);
  }
  return "";
}

}  // namespace

std::string_view Usage() { return "usage: qv-replay [--base RFC3339] [--force] LOG OUTDIR"; }

std::string_view Help() {
  return "usage: qv-replay [--base RFC3339] [--force] LOG OUTDIR\n"
         "\n"
         "Runs a combat log through the engine as the companion would and writes what\n"
         "each fight gives into OUTDIR; prints a line per fight and the run's totals.\n"
         "\n"
         "  LOG             the combat log file to read (such as WoWCombatLog.txt)\n"
         "  OUTDIR          the folder for fight-N.json (summary), fight-N.record.json\n"
         "                  (fight record), fight-N.metrics.json (metric rows),\n"
         "                  fight-N.parquet (events), health.json and state.json;\n"
         "                  created when missing\n"
         "  --base RFC3339  the time the log's clock starts at, such as\n"
         "                  2024-07-28T20:00:00-04:00: stamps without a year (versions\n"
         "                  before 21) take their year from it, and lines before the\n"
         "                  first stamp its time; default: the time of the log's first\n"
         "                  line, a stamp without a year in the latest year that puts\n"
         "                  it no more than a day after the file's modification time\n"
         "                  (never a year into the future)\n"
         "  --force         replace the files of an earlier run in OUTDIR (only the\n"
         "                  files listed above are deleted)\n"
         "  --help          print this text\n";
}

base::Result<Args> ParseArgs(std::span<const std::string_view> argv) {
  Args a;
  std::vector<std::string_view> plain;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string_view v = argv[i];
    std::string_view text;
    if (v == "--help" || v == "-help" || v == "-h") {
      a.Help = true;
      return a;
    }
    if (v == "--force" || v == "-force") {
      a.Force = true;
      continue;
    }
    if (v == "--base" || v == "-base") {
      if (i + 1 >= argv.size()) return base::Fail(base::Error::New(std::string(Usage())));
      text = argv[++i];
    } else if (v.starts_with("--base=")) {
      text = v.substr(7);
    } else {
      plain.push_back(v);
      continue;
    }
    base::Result<base::Time> t = base::Time::ParseRFC3339(text);
    if (!t) return base::Fail(base::Errorf("--base: %w", t.error()));
    a.Base = *t;
  }
  if (plain.size() != 2) return base::Fail(base::Error::New(std::string(Usage())));
  a.Log = plain[0];
  a.OutDir = plain[1];
  return a;
}

std::string Stats::Line() const {
  double mbs = Seconds > 0 ? static_cast<double>(Bytes) / 1e6 / Seconds : 0;
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.1f", mbs);
  return base::Sprintf(
      "%d bytes, %d lines, %d events (%d parse errors, %d unknown), %d fights, %s MB/s", Bytes,
      Lines, Events, ParseErrors, Unknown, Fights, rate);
}

std::string FightLine(const session::Closed& c) {
  const fight::Fight& f = c.Fight;
  const summary::Summary& s = c.Summary;
  std::string outcome = f.IsEncounter() ? (f.Kill ? " kill" : " wipe") : "";
  return base::Sprintf("fight %d: %s %q %s%s, top damage %s, top healing %s", f.Index, f.Kind,
                       f.Name, clockText(s.DurationMS), outcome,
                       top(s.Roster, [](const summary::RosterRow& r) { return r.DamageDone; }),
                       top(s.Roster, [](const summary::RosterRow& r) { return r.HealingDone; }));
}

namespace {

// The first line's time as `FirstLineTime` finds it, in the log's bytes
// handed over a piece at a time to `Add` (`last`: nothing follows them).
// `modified` gives the file's modification time as this machine shows it,
// asked for only when a stamp without a year or no stamp at all needs it
// (finding the machine's zone takes the system's time zone files).
class FirstStamp {
 public:
  explicit FirstStamp(std::function<base::Time()> modified) : modified_(std::move(modified)) {}

  // Whether a line with such a stamp has come (`Time` then holds it).
  bool Add(std::string_view piece, bool last) {
    auto take = [this](const lexer::Line& ln) { return this->take(ln); };
    if (!first_) (void)lex_.Feed(piece, at_, take);
    at_ += static_cast<int64_t>(piece.size());
    if (!first_ && last) (void)lex_.Flush(take);
    return first_.has_value();
  }
  // The first line's time, or the modification time when no line has a
  // stamp that reads.
  base::Time Time() { return first_ ? *first_ : modified(); }

 private:
  const base::Time& modified() {
    if (!shown_) shown_ = modified_();
    return *shown_;
  }
  // The line function: stops the lexer at the first line whose stamp reads.
  base::Error take(const lexer::Line& ln) {
    const std::string_view stamp = base::TrimASCII(ln.Stamp);
    if (stamp.empty()) return base::Error();
    const std::string_view date = stamp.substr(0, stamp.find(' '));
    layout::Layout lay;
    lay.StampYear = std::count(date.begin(), date.end(), '/') == 2;
    lay.StampZone = true;
    // A stamp with a year needs no year from elsewhere.
    const base::Civil m = lay.StampYear ? base::Civil{} : modified().Date();
    base::Result<layout::Stamp> st = lay.ParseStamp(
        stamp, base::Time::FromCivil(lay.StampYear ? 1970 : m.Year, 1, 1, 0, 0, 0, 0));
    if (!st) return base::Error();
    base::Time t = st->time;
    if (!lay.StampYear) {
      // The modification time's date and clock as this machine shows them,
      // read as a stamp without a zone is (as if in UTC), and a day on: the
      // game that wrote the log may have kept another zone's clock.
      const base::Time latest = base::Time::FromCivil(m.Year, m.Month, m.Day + 1, m.Hour, m.Minute,
                                                      m.Second, m.Nanosecond);
      const base::Civil c = t.Date();
      if (base::Time::FromCivil(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanosecond)
              .After(latest)) {
        t = t.AddDate(-1, 0, 0);
      }
    }
    first_ = t;
    return found_;
  }

  std::function<base::Time()> modified_;
  std::optional<base::Time> shown_;
  const base::Error found_ = base::Error::New("found");
  lexer::Lexer lex_;
  int64_t at_ = 0;
  std::optional<base::Time> first_;
};

// The first stamp is most often on the first line: the lexer gets the
// bytes in small pieces, so that a short log is not lexed whole.
constexpr size_t kStampPiece = 16 << 10;

}  // namespace

base::Time FirstLineTime(std::istream& in, base::Time modified) {
  FirstStamp first([modified] { return modified; });
  std::string chunk(kStampPiece, '\0');
  for (bool done = false; !done;) {
    in.read(chunk.data(), static_cast<std::streamsize>(kStampPiece));
    if (in.bad()) return modified;
    const size_t got = static_cast<size_t>(in.gcount());
    const bool last = got == 0 || in.eof();
    done = first.Add(std::string_view(chunk.data(), got), last) || last;
  }
  in.clear();
  in.seekg(0);
  return first.Time();
}

base::Result<Stats> Run(const Args& args, std::ostream& report, std::ostream& notes) {
  const auto wall = std::chrono::steady_clock::now();
  const fs::path log(args.Log);
  std::error_code ec;
  const fs::file_status status = fs::status(log, ec);
  if (ec) return base::Fail(base::Errorf("read %s: %s", args.Log, ec.message()));
  if (fs::is_directory(status)) {
    return base::Fail(base::Errorf("read %s: %s", args.Log,
                                   std::make_error_code(std::errc::is_a_directory).message()));
  }
  errno = 0;
  std::ifstream in(log, std::ios::binary);
  if (!in) {
    const int why = errno != 0 ? errno : EIO;
    return base::Fail(base::Errorf("read %s: %s", args.Log, std::generic_category().message(why)));
  }
  // The size chooses the chunks and the stages (below).
  std::error_code sizeErr;
  const uintmax_t size = fs::file_size(log, sizeErr);
  // A small log's chunk is the log: room it would never fill costs the
  // pages it moves the heap's later blocks onto.
  const size_t chunkBytes = static_cast<size_t>(
      sizeErr ? kChunk : std::clamp<uintmax_t>(size + 1, 4096, static_cast<uintmax_t>(kChunk)));
  // Left unfilled: only the pages a read reaches are ever touched.
  std::unique_ptr<char[]> chunk(new char[chunkBytes]);
  // The bytes of the first chunk when it was read to find the clock's
  // start, which it most often holds: the log is then read once.
  std::optional<std::streamsize> readAhead;
  base::Time start;
  if (args.Base) {
    start = *args.Base;
  } else {
    base::Error err;
    const base::Time modified = modificationTime(log, &err);  // UTC
    if (err) return base::Fail(std::move(err));
    in.read(chunk.get(), static_cast<std::streamsize>(chunkBytes));
    if (in.bad()) return base::Fail(base::Errorf("read %s: the read failed", args.Log));
    const size_t got = static_cast<size_t>(in.gcount());
    const bool whole = in.eof();
    FirstStamp first([&] { return shownHere(modified); });
    bool found = false;
    for (size_t at = 0; !found && (at < got || at == 0); at += kStampPiece) {
      const size_t n = std::min(kStampPiece, got - at);
      found = first.Add(std::string_view(chunk.get() + at, n), whole && at + n >= got);
    }
    if (found || whole) {
      start = first.Time();
      readAhead = static_cast<std::streamsize>(got);
    } else {
      // No stamp in a whole chunk: the log from its start, as far as it
      // takes (read again from there below).
      in.clear();
      in.seekg(0);
      start = FirstLineTime(in, shownHere(modified));
      if (in.bad()) return base::Fail(base::Errorf("read %s: the read failed", args.Log));
    }
  }

  if (base::Error e = prepareOutDir(args.OutDir, args.Force)) return base::Fail(std::move(e));
  fs::create_directories(args.OutDir, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", args.OutDir, ec.message()));

  Stats st;
  FightWriter w(args.OutDir, report, notes);
  // The first error of the fights' writing comes first: a run that wrote
  // them one by one would have stopped there.
  auto fail = [&](base::Error e) -> base::Result<Stats> {
    if (base::Error first = w.Finish()) return base::Fail(std::move(first));
    return base::Fail(std::move(e));
  };
  session::Options opt = session::ReportOptions("replay", start, "");
  // The events are counted from the health record, not listed.
  opt.ListEvents = false;
  // Past a small log, the stages after the decoder run on a second thread
  // (a small one is read as fast, for less CPU, on one). The group outlives
  // the session, which ends its task.
  base::TaskGroup stages;
  if (sizeErr || size >= kTwoStageBytes) {
    opt.Go = [&stages](std::function<void()> task) { return stages.Go(std::move(task)); };
  }
  // Let go of before the last fights are written (see below).
  std::optional<session::Session> session(session::New(std::move(opt)));
  session::Session& s = *session;
  for (;;) {
    // A failed write stops the run here, as it would have before the feed.
    if (base::Error e = w.Check()) return base::Fail(std::move(e));
    std::streamsize got = 0;
    if (readAhead) {
      got = *readAhead;
      readAhead.reset();
    } else {
      in.read(chunk.get(), static_cast<std::streamsize>(chunkBytes));
      got = in.gcount();
    }
    if (got <= 0) break;
    base::Result<session::Output> out =
        s.Feed(std::string_view(chunk.get(), static_cast<size_t>(got)), st.Bytes);
    if (!out) return fail(base::Errorf("feed %s: %w", args.Log, out.error()));
    st.Bytes += got;
    if (base::Error e = take(*out, w, &st)) return base::Fail(std::move(e));
    if (in.eof()) break;
  }
  if (in.bad()) return fail(base::Errorf("read %s: the read failed", args.Log));
  // What is freed before the close is there for the close and the last
  // fights' files to reuse (a short log's run is mostly that).
  chunk.reset();

  base::Result<std::string> state = s.State();
  {
    base::Result<session::Output> last = s.Close();
    if (!last) return fail(base::Errorf("close %s: %w", args.Log, last.error()));
    if (base::Error e = take(*last, w, &st, /*closing=*/true)) return base::Fail(std::move(e));
  }  // the close's output goes before the fights' files are written
  // So does the session: its fights are handed over, and what it holds is
  // there for their files to reuse.
  const session::Health h = s.Health();
  // The stream's last header: the one whose lines the layout was settled
  // for (a header of another version sends the stream back to inference).
  const std::optional<layout::Header> header = s.LastHeader();
  session.reset();
  if (base::Error e = w.Finish()) return base::Fail(std::move(e));

  // One event a line: those neither parse errors nor unknown are decoded.
  st.Lines = h.Lines;
  st.ParseErrors = h.ParseErrors;
  for (const auto& [name, n] : h.UnknownEvents) st.Unknown += n;
  st.Events = h.Lines - st.ParseErrors - st.Unknown;
  base::JsonWriter hj(2);
  session::WriteJSON(hj, h);
  const std::string health = hj.str() + "\n";
  const fs::path dir(args.OutDir);
  if (base::Error e = WriteFile(dir / "health.json", health)) return base::Fail(std::move(e));
  if (state) {
    if (base::Error e = WriteFile(dir / "state.json", *state)) return base::Fail(std::move(e));
  } else {
    // Each note in one piece: the notes stream is most often unbuffered.
    notes << "no state.json: " + state.error().Message() + "\n";
  }
  if (std::string warning = layoutWarning(h, header); !warning.empty()) notes << warning + "\n";
  st.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  return st;
}

}  // namespace qv::replay
