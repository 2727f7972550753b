// qv-replay, a developer's tool (not part of the companion): runs a combat
// log file through a streaming session as the companion would and writes
// what came out into a folder.
//
//   qv-replay [--base RFC3339] [--force] LOG OUTDIR
//
// The log is fed in 1 MiB chunks, as the log watcher reads it, with the
// session options of the capture pipeline (a layout inferred when no
// header comes, events kept, the engine's spec tables, the default fight
// and summary settings); the clock starts at the file's modification time
// unless --base gives a time (the year and day of stamps that carry none
// come from it). For each closed fight N it writes fight-N.json (its
// summary), fight-N.record.json (its fight record), fight-N.metrics.json
// (its metric rows, [] when none) and fight-N.parquet (its events); then
// health.json and state.json (the saved state taken just before the
// close). A folder that already holds such fight files is refused unless
// --force is given, which first deletes the files qv-replay writes (and
// nothing else). Any file content is accepted; only a file that cannot be
// read or written stops the run.
//
// It prints one line per closed fight and, last, the run's totals; on the
// notes stream it warns when the layout was inferred or is unverified.
//
// A log whose first line is a header of a version that is not supported
// yet (version 9, the classic clients' logs) is not read at all: its lines
// are counted as not read, OUTDIR is left as it is, and the notes stream
// says "warning: the log is combat log version 9 (build <build>), which is
// not supported yet: classic logs need a layout of their own, so its <n>
// lines were not read".
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "logs/engine/session/session.h"

namespace qv::replay {

// The size of the chunks fed to the session.
inline constexpr int64_t kChunk = 256 << 10;

struct Args {
  std::string Log;
  std::string OutDir;
  std::optional<base::Time> Base;  // none: the file's modification time
  bool Force = false;              // replace the fight files already in OutDir
  bool Help = false;               // --help: print Help() and do nothing else
};

// Reads the command line (without the program name). Errors: the usage
// text, or "--base: ..." for a time that is not RFC 3339.
base::Result<Args> ParseArgs(std::span<const std::string_view> argv);

// The usage line.
std::string_view Usage();

// The usage line and what each argument is for (--help).
std::string_view Help();

// What a run took and gave.
struct Stats {
  int64_t Bytes = 0;
  int64_t Lines = 0;
  int64_t Events = 0;       // decoded: neither parse errors nor unknown
  int64_t ParseErrors = 0;  // lines that did not decode
  int64_t Unknown = 0;      // lines of event names the layout does not know
  int64_t NotRead = 0;      // lines of a log version that is not supported yet
  int64_t Fights = 0;
  int64_t LargestFight = 0;  // the raw bytes (log offsets) of the largest fight
  double Seconds = 0;        // wall time of the whole run

  // "<bytes> bytes, <lines> lines, <events> events (<errors> parse errors,
  // <unknown> unknown[, <n> not read]), <fights> fights, <MB/s> MB/s" (the
  // lines not read only when there are some): MB of 10^6 bytes per
  // second of the whole run (reading and writing files counted), one
  // decimal.
  std::string Line() const;
};

// The session options that the capture pipeline sets, with clock base
// `base`.
session::Options PipelineOptions(base::Time base);

// Runs the log through a session and writes the files above into
// `args.OutDir` (created when missing). One line per closed fight goes to
// `report` as it closes: "fight <index>: <kind> "<name>" <m:ss.mmm>
// [kill|wipe] top damage <player> (<amount>), top healing <player>
// (<amount>)" ("none" for no player). Warnings and notes that do not stop
// the run (an inferred or unverified layout, a state that cannot be taken
// yet, a fight whose events file cannot be made) go to `notes`. Errors:
// "read <path>: <the system's reason>", "<dir> already holds fight files
// (<file>); give --force to replace them", "remove <path>: ...",
// "write <path>: ...", "create <dir>: ...".
base::Result<Stats> Run(const Args& args, std::ostream& report, std::ostream& notes);

// The report line of one closed fight (see `Run`).
std::string FightLine(const session::Closed& c);

}  // namespace qv::replay
