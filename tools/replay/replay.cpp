// The replay run: check the log and the output folder, read 1 MiB, feed
// it, write the fights it closed (and report a line for each); at the end
// take the saved state, close the session, write the last fights, the
// health record and the state, and warn about an inferred or unverified
// layout. The fights' files are written on a thread of their own
// (internal/writer.h). Files are written whole through a ".tmp" sibling
// and renamed into place. The files of a run, which --force deletes:
//
//   fight-<N>.json, fight-<N>.record.json, fight-<N>.metrics.json,
//   fight-<N>.parquet, health.json, state.json (and their .tmp siblings)
#include "tools/replay/replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/units/specs.h"
#include "tools/replay/internal/writer.h"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

base::Time modificationTime(const fs::path& path, base::Error* err) {
  std::error_code ec;
  fs::file_time_type mt = fs::last_write_time(path, ec);
  if (ec) {
    *err = base::Errorf("read %s: %s", path.string(), ec.message());
    return base::Time();
  }
  auto sys = std::chrono::file_clock::to_sys(mt);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return base::Time::FromUnixNano(ns).In(base::NowLocal().OffsetMinutes());
}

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

// Counts the decoded events of `out` and hands its closed fights to `w`.
base::Error take(session::Output& out, FightWriter& w, Stats* st) {
  for (const event::Event& ev : out.Events) {
    if (ev.Kind == event::Kind::kParseError) {
      st->ParseErrors++;
    } else if (ev.Kind == event::Kind::kUnknown) {
      st->Unknown++;
    } else {
      st->Events++;
    }
  }
  for (session::Closed& c : out.Closed) {
    if (c.Fight.Index <= 0) continue;  // discarded fights have no files
    st->Fights++;
    st->LargestFight = std::max(st->LargestFight, c.Fight.EndOffset - c.Fight.StartOffset);
    if (base::Error e = w.Hand(std::move(c))) return e;
  }
  return base::Error();
}

// The header on the first line of `in` (blank lines before it skipped)
// when its version is not supported yet; the stream is rewound. `chunk`
// (kChunk bytes) is scratch.
std::optional<layout::Header> unsupportedHeader(std::ifstream& in, std::string* buffer) {
  std::string& chunk = *buffer;
  chunk.resize(static_cast<size_t>(kChunk));
  in.read(chunk.data(), kChunk);
  chunk.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  in.clear();
  in.seekg(0);
  // Only the bytes up to the end of the first line that is not blank go to
  // the lexer (which skips the blank ones).
  std::string_view head = chunk;
  for (size_t pos = 0;;) {
    const size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) break;
    std::string_view line = head.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      head = head.substr(0, nl + 1);
      break;
    }
    pos = nl + 1;
  }
  lexer::Lexer lex;
  std::optional<layout::Header> header;
  const base::Error first = base::Error::New("first line");
  auto take = [&](const lexer::Line& ln) -> base::Error {
    header = layout::ParseHeader(ln);
    return first;  // only the first line is wanted
  };
  base::Error stopped = lex.Feed(head, 0, take);
  if (!stopped && chunk.size() < static_cast<size_t>(kChunk)) (void)lex.Flush(take);
  if (header && layout::NotSupportedYet(*header)) return header;
  return std::nullopt;
}

// Counts the lines of `in` as the session's lexer would hand them on.
// `chunk` (kChunk bytes) is scratch.
base::Result<int64_t> countLines(std::ifstream& in, const std::string& name, int64_t* bytes,
                                 std::string& chunk) {
  lexer::Lexer lex;
  int64_t lines = 0;
  auto count = [&](const lexer::Line&) -> base::Error {
    lines++;
    return base::Error();
  };
  chunk.resize(static_cast<size_t>(kChunk));
  for (;;) {
    in.read(chunk.data(), kChunk);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    (void)lex.Feed(std::string_view(chunk.data(), static_cast<size_t>(got)), *bytes, count);
    *bytes += got;
    if (in.eof()) break;
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: the read failed", name));
  (void)lex.Flush(count);
  return lines;
}

// The warning about the layout the run was read with, or empty.
std::string layoutWarning(const session::Health& h, const std::optional<event::Event>& header) {
  std::string named = "the log has no COMBAT_LOG_VERSION header";
  std::string serves = "which no built-in layout serves";
  if (header) {
    named = base::Sprintf("the header named combat log version %d", header->Amount.V);
    if (!header->ItemName.empty()) named += base::Sprintf(" (build %s)", header->ItemName.view());
    if (layout::NotSupportedYet({.Version = header->Amount.V})) {
      serves = "which is not supported yet (classic logs need a layout of their own)";
    }
  }
  if (h.LayoutInferred) {
    return base::Sprintf(
        "warning: %s, %s: the layout was inferred from the lines, so figures may be wrong", named,
        serves);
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
         "                  first stamp its time; default: the file's modification time\n"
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
  std::string notRead = NotRead > 0 ? base::Sprintf(", %d not read", NotRead) : "";
  return base::Sprintf(
      "%d bytes, %d lines, %d events (%d parse errors, %d unknown%s), %d fights, %s MB/s", Bytes,
      Lines, Events, ParseErrors, Unknown, notRead, Fights, rate);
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

session::Options PipelineOptions(base::Time base) {
  session::Options o;
  o.ReportID = "replay";
  o.Infer = true;
  o.Base = base;
  o.KeepEvents = true;
  o.Units.ClassBySpec = &units::SpecClass();
  o.Fight = fight::DefaultOptions();
  o.Summary = summary::DefaultOptions();
  o.Summary.SpecNames = &units::SpecName();
  return o;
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
  base::Error err;
  base::Time start = args.Base ? *args.Base : modificationTime(log, &err);
  if (err) return base::Fail(std::move(err));

  // One buffer for every read of the file.
  std::string chunk;
  if (std::optional<layout::Header> h = unsupportedHeader(in, &chunk)) {
    Stats st;
    base::Result<int64_t> lines = countLines(in, args.Log, &st.Bytes, chunk);
    if (!lines) return base::Fail(lines.error());
    st.Lines = st.NotRead = *lines;
    std::string build = h->Build.empty() ? "" : base::Sprintf(" (build %s)", h->Build);
    notes << base::Sprintf(
                 "warning: the log is combat log version %d%s, which is not supported yet: "
                 "classic logs need a layout of their own, so its %d lines were not read",
                 h->Version, build, st.NotRead)
          << "\n";
    st.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    return st;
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
  session::Session s = session::New(PipelineOptions(start));
  // The stream's last header: the one whose lines the layout was settled
  // for (a header of another version sends the stream back to inference).
  std::optional<event::Event> header;
  auto noteHeader = [&](const session::Output& out) {
    for (auto ev = out.Events.rbegin(); ev != out.Events.rend(); ++ev) {
      if (ev->Kind == event::Kind::kHeader) {
        header = *ev;
        return;
      }
    }
  };
  chunk.resize(static_cast<size_t>(kChunk));
  for (;;) {
    // A failed write stops the run here, as it would have before the feed.
    if (base::Error e = w.Check()) return base::Fail(std::move(e));
    in.read(chunk.data(), kChunk);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    base::Result<session::Output> out =
        s.Feed(std::string_view(chunk.data(), static_cast<size_t>(got)), st.Bytes);
    if (!out) return fail(base::Errorf("feed %s: %w", args.Log, out.error()));
    st.Bytes += got;
    noteHeader(*out);
    if (base::Error e = take(*out, w, &st)) return base::Fail(std::move(e));
    if (in.eof()) break;
  }
  if (in.bad()) return fail(base::Errorf("read %s: the read failed", args.Log));

  base::Result<std::string> state = s.State();
  base::Result<session::Output> last = s.Close();
  if (!last) return fail(base::Errorf("close %s: %w", args.Log, last.error()));
  noteHeader(*last);
  if (base::Error e = take(*last, w, &st)) return base::Fail(std::move(e));
  if (base::Error e = w.Finish()) return base::Fail(std::move(e));

  const session::Health h = s.Health();
  st.Lines = h.Lines;
  base::JsonWriter hj(2);
  session::WriteJSON(hj, h);
  const std::string health = hj.str() + "\n";
  const fs::path dir(args.OutDir);
  if (base::Error e = WriteFile(dir / "health.json", health)) return base::Fail(std::move(e));
  if (state) {
    if (base::Error e = WriteFile(dir / "state.json", *state)) return base::Fail(std::move(e));
  } else {
    notes << "no state.json: " << state.error().Message() << "\n";
  }
  if (std::string warning = layoutWarning(h, header); !warning.empty()) notes << warning << "\n";
  st.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  return st;
}

}  // namespace qv::replay
