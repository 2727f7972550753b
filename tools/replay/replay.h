// qv-replay, a developer's tool (not part of the companion): runs a combat
// log file through the engine as the companion reads a log from its start
// and writes what came out into a folder.
//
//   qv-replay [--base RFC3339] [--force] LOG OUTDIR
//
// The session is made with the companion's own options for a report
// (session::ReportOptions, report id "replay"): no layout handed in, so the
// session settles it from the COMBAT_LOG_VERSION header wherever that
// stands among the lines before it settles, or infers it from the lines
// when no header comes or none that a built-in layout serves (the classic
// clients' version 9 among them, which the companion reads the same way);
// events kept, the engine's spec tables, the default fight and summary
// settings. The log is fed in chunks of `kChunk` (2 MiB); what the
// session gives does not depend on where the chunks are cut. A log of
// `kTwoStageBytes` (1 MiB) or more is read with the session's second stage
// (the units, segmenter and summaries on a thread of their own beside the
// decoding); what it gives is the same.
//
// The clock starts at --base when given. Otherwise it starts at the time of
// the log's first line, as the companion's starts at the time its report
// began: the first stamp that reads as a time, and for a stamp without a
// year (versions before 21) in the latest year that does not put it more
// than a day after the file's modification time (the date and clock
// compared as written and as this machine shows that time; the day allows
// for a game that kept another zone's clock), so a yearless log never
// lands a year on; the file's modification time when no line has such a
// stamp.
//
// For each closed fight N it writes fight-N.json (its summary),
// fight-N.record.json (its fight record), fight-N.metrics.json (its metric
// rows, [] when none) and fight-N.parquet (its events); then health.json
// and state.json (the saved state taken just before the close). A folder
// that already holds such fight files is refused unless --force is given,
// which first deletes the files qv-replay writes (and nothing else). Any
// file content is accepted; only a file that cannot be read or written
// stops the run.
//
// It prints one line per closed fight and, last, the run's totals; on the
// notes stream it warns when the layout was inferred (naming the header's
// version and build, if a header came) or is unverified.
#pragma once

#include <cstdint>
#include <istream>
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
// Large, so that each chunk's feed keeps both of the session's stages busy
// far longer than it takes them to start and to finish together.
inline constexpr int64_t kChunk = 2 << 20;
// Logs of at least this many bytes are read with the session's second stage.
inline constexpr uintmax_t kTwoStageBytes = 1 << 20;

struct Args {
  std::string Log;
  std::string OutDir;
  std::optional<base::Time> Base;  // none: the time of the log's first line (above)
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
  int64_t Fights = 0;
  int64_t LargestFight = 0;  // the raw bytes (log offsets) of the largest fight
  double Seconds = 0;        // wall time of the whole run

  // "<bytes> bytes, <lines> lines, <events> events (<errors> parse errors,
  // <unknown> unknown), <fights> fights, <MB/s> MB/s": MB of 10^6 bytes per
  // second of the whole run (reading and writing files counted), one
  // decimal.
  std::string Line() const;
};

// The clock's start when no --base is given (see the top of this file):
// the time of the first line of the log in `in` whose stamp reads as a
// time, a stamp without a year taking the latest year that does not put it
// more than a day after `modified` (the file's modification time), as the
// top of this file says; `modified` itself when
// no line has such a stamp. Reads `in` from its start up to that line and
// leaves it at its start; `in.bad()` tells of a failed read.
base::Time FirstLineTime(std::istream& in, base::Time modified);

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
