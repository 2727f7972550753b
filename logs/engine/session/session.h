// The streaming session: the engine's public face for one log stream (one
// report). The caller feeds the log's bytes in order; the session splits
// them into lines, settles the layout (from the COMBAT_LOG_VERSION header,
// by inference after 2000 lines without one, or from its options), decodes
// events, keeps the unit registry and the health counters, cuts fights and
// accumulates the open fight's summary.
//
//   session::Session s = session::New(opt);
//   base::Result<session::Output> out = s.Feed(chunk, s.Offset());
//   for (const session::Closed& c : out->Closed) upload(c);
//   std::string saved = *s.State();                 // resumable (state.cpp)
//   session::Session again = *session::Restore(saved, opt);
//   again.Feed(rest, *session::ReplayOffset(saved));
//
// Log restarts: a COMBAT_LOG_VERSION header after the stream's first
// header restarts the log. It closes the open fight at that header, keeps
// only the players in the registry, selects the header's layout when a
// built-in one serves it, and counts in `HeaderRestarts`. When none serves
// it and it names another version than the current layout's, the header
// and the lines after it wait for inference again (with `Infer` set;
// `State` fails until a layout is settled), as in a file that the game went
// on writing after a patch changed its lines. This holds also
// for the first header of a stream whose layout was handed in through the
// options when lines came before it: the report began inside a log, and
// the game started logging afresh there. Any other first header (after
// junk, or after lines that waited for inference) only marks the header
// as seen.
//
// Two stages: with `Options::Go`, the caller's thread lexes, settles the
// layout and decodes, and a second thread (a task the caller's `Go` starts)
// takes the decoded events in order, in batches through a bounded queue,
// into the health counters, the unit registry, the segmenter, the open
// fight's summary and its kept events, while the first goes on decoding.
// Nothing those stages learn goes back into decoding (a log restart is
// decided on the first thread and carried with its header), and each call
// waits for the second stage to handle all its lines before it returns, so
// every call returns, and every state, health record and snapshot between
// calls is, what one thread gives. Without `Go` the session runs every
// stage on the caller's thread, line by line. Two stages pay where a call
// brings many lines (a replay's chunks of a large log); the wait at each
// call's end costs about a batch of lines on each side. The companion's
// live capture, a poll a second of a few hundred KB, stays on one thread:
// there a second one would cost more CPU (a wake-up a poll, and the
// hand-over) and gain nothing.
//
// The session does no I/O, starts no threads of its own and reads no
// clock: every time is log time. One caller at a time; chunks in stream
// order (a chunk may overlap bytes already fed, it must not start past
// `Offset`); `Close` once at the end, and the session is not used after it.
//
// May use: base, event, fight, layout, lexer, mechanics, summary, units.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/events.h"
#include "logs/engine/fight/fight.h"
#include "logs/engine/fight/options.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/summary/options.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/units/registry.h"

namespace qv::session {

// The engine version written into every saved state, health record,
// summary and metric row.
inline constexpr std::string_view EngineVersion = "0.6.5";
// Lines buffered without a known header before the layout is inferred.
inline constexpr size_t kInferLines = 2000;
// Bytes of buffered lines from which the layout is inferred from what is
// buffered, however few lines that is (long lines of many params).
inline constexpr size_t kInferBytes = size_t{64} << 20;
// Idle time after which `Quiet` closes an ended encounter.
inline constexpr base::Duration kQuietClose = std::chrono::seconds(10);

// Runs `task` on a thread of its own; false, running nothing, when no task
// may start any more.
using GoFunc = std::function<bool(std::function<void()> task)>;

struct Options {
  std::string ReportID;     // passed on to the metric rows only
  layout::Layout Layout;    // used from the start; an empty Name means none
  bool Infer = false;       // no known header: infer (true) or retail-v16
  base::Time Base;          // the clock before the first timestamp
  bool KeepEvents = false;  // closed fights carry their events
  // Each call's Output lists the events it decoded. A caller that reads
  // only the closed fights turns it off: no list is made, which saves a
  // copy of every event and its memory.
  bool ListEvents = true;
  units::Options Units;
  fight::Options Fight;      // completed by the segmenter's defaults
  summary::Options Summary;  // Registry and Mechanics are set per fight
  // Starts the second stage (see the top of this file) with the first
  // line decoded; the task ends at `Close` or when the session goes, and
  // the caller's group must not be stopped while the session lives. None,
  // or a `Go` that refuses: every stage on the caller's thread.
  GoFunc Go;
};

// One closed fight.
struct Closed {
  fight::Fight Fight;
  summary::Summary Summary;
  std::vector<summary::MetricRow> Metrics;  // empty but for encounters
  event::Events Events;                     // only with KeepEvents; in log order
};

// What `Feed`, `Quiet` and `Close` return.
struct Output {
  std::vector<event::Event> Events;     // every event decoded by the call (with ListEvents)
  std::vector<session::Closed> Closed;  // in closing order
  int64_t Consumed = 0;                 // new bytes taken; 0 from Quiet and Close
};

// The log-quality counters of a stream. JSON keys (all always written):
// engine_version, layout, layout_verified, layout_inferred,
// advanced_logging, missing_header, lines, parse_errors, unknown_events (an
// object, keys in ascending byte order), dropped_lines, clock_jumps,
// year_rollovers, header_restarts.
struct Health {
  std::string EngineVersion;
  std::string Layout;  // empty while none is settled
  bool LayoutVerified = false;
  bool LayoutInferred = false;
  bool AdvancedLogging = false;
  bool MissingHeader = false;  // settled by inference or the fallback
  int64_t Lines = 0;
  int64_t ParseErrors = 0;
  std::map<std::string, int64_t> UnknownEvents;
  int64_t DroppedLines = 0;
  int64_t ClockJumps = 0;
  int64_t YearRollovers = 0;
  int64_t HeaderRestarts = 0;
  friend bool operator==(const Health&, const Health&) = default;
};

void WriteJSON(base::JsonWriter& w, const Health& h);
std::string ToJSON(const Health& h);

namespace internal {
struct Later;
class Handoff;
}  // namespace internal

class Session {
 public:
  // A new session (see `New`).
  explicit Session(Options opt);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Takes the chunk that starts at stream offset `offset` and returns the
  // events its lines decoded, the fights they closed and the count of new
  // bytes. Errors: the lexer's wrapped `lexer::ErrPastEnd` when `offset` is
  // past `Offset()`; the session is then unchanged.
  base::Result<Output> Feed(std::string_view chunk, int64_t offset);

  // With an idle time of at least 10 s, closes an encounter waiting in its
  // trailing window and returns it; otherwise returns nothing.
  Output Quiet(base::Duration idle);

  // A copy of the open fight marked in progress and its summary so far;
  // nullopt when no fight is open. Changes nothing of the fight's closing
  // summary but for swings held for their landing, which it adds early.
  std::optional<std::pair<fight::Fight, summary::Summary>> Snapshot();

  // Ends the stream: hands on the last unterminated line, settles a layout
  // still being inferred and closes the open fight.
  base::Result<Output> Close();

  // The stream end: where the next chunk should start.
  int64_t Offset() const { return lex_.NextOffset(); }

  // The unit registry; valid while the session lives (a log restart
  // replaces its contents, not the object). Read it between calls.
  const units::Registry& Units() const;

  // The last header line decoded in the stream, or nullopt.
  const std::optional<layout::Header>& LastHeader() const { return header_; }

  // A copy of the health record with the lexer's dropped lines and the
  // decoder's clock jumps and year rollovers filled in.
  session::Health Health() const;

  // The saved state as JSON bytes (state.cpp); changes nothing. A fight
  // open now is not saved: the state rewinds to its first line, and the
  // caller feeds the log again from `ReplayOffset`. Errors: "session: no
  // layout has been settled yet, so there is nothing resumable: ..." while
  // the layout is being inferred, naming the version of a header that is
  // waiting with the lines ("... which is not supported yet" for version 9)
  // or saying that the stream has presented none.
  base::Result<std::string> State() const;

 private:
  friend base::Result<Session> Restore(std::string_view saved, const Options& opt);

  base::Error line(const lexer::Line& ln, Output* out);
  void handle(const lexer::Line& ln, Output* out);
  void relayout(const lexer::Line& ln);
  void replay(Output* out);
  void flushInference(Output* out);
  // Sets `*line` to waiting line `i` (its views into the buffers, or, for a
  // line kept raw, lexed again into `*line`).
  void pendingLine(size_t i, lexer::Line* line) const;
  // Calls `fn` with each waiting line, in order.
  template <class F>
  void forPending(F&& fn) const;
  // Settles `lay`; `missingHeader`: it was settled without a header after
  // waiting for one.
  void setLayout(layout::Layout lay, bool missingHeader = false);
  // The place the next event is decoded into, and its hand-over to the
  // later stages with its marks (internal/later.h).
  event::Event* slot(Output* out);
  void commit(event::Event* ev, uint8_t marks, Output* out);
  // With two stages, hands over what is decoded and waits until the later
  // stages have handled it, into `out`. `settle`: only waits for what was
  // handed over, for a call that ends by an exception (its output goes).
  void drain(Output* out);
  void settle() noexcept;

  Options opt_;
  lexer::Lexer lex_;
  std::optional<event::Decoder> dec_;
  // Lines waiting for a layout, kept as their raw texts back to back and,
  // for a line shorter than kPlacedLine while they hold at most kParamBytes
  // of places, its params as places in its text (or in `scratch`, for
  // params whose quotes were removed): such a line is read once, by the
  // inference (which counts it as it comes) and then by the decoder,
  // without being split again; any other line is lexed again when it is
  // handed on.
  struct Pending {
    static constexpr size_t kParamBytes = size_t{16} << 20;
    // Lines of this many bytes or more are kept without their places.
    static constexpr size_t kPlacedLine = 0xFFFF;
    // The `at` of a param kept in `scratch`, where a line's params follow
    // each other.
    static constexpr uint16_t kInScratch = 0xFFFF;
    // The most room the first waiting line reserves (a usual log's first
    // 2000 lines hold less).
    static constexpr size_t kRoom = size_t{1} << 20;
    struct Entry {
      int64_t offset = 0;
      int64_t number = 0;
      uint32_t end = 0;      // of its raw text in `bytes`
      uint32_t params = 0;   // the end of its places in `places`
      uint32_t scratch = 0;  // the end of its params' texts in `scratch`
      uint16_t stamp = 0;    // the length of its stamp (the start of its text)
      bool raw = false;      // kept without its places: lexed again
    };
    struct Place {
      uint16_t at = 0;  // in the line's text, or kInScratch
      uint16_t size = 0;
    };
    std::string bytes;
    std::string scratch;
    std::vector<Place> places;
    std::vector<Entry> lines;
    size_t size() const { return lines.size(); }
    // Keeps `ln`; `expect`: the bytes of the chunk it came in, which the
    // first line's room is sized to.
    void add(const lexer::Line& ln, size_t expect);
    void clear() {
      bytes.clear();
      bytes.shrink_to_fit();
      scratch.clear();
      scratch.shrink_to_fit();
      places.clear();
      places.shrink_to_fit();
      lines.clear();
      lines.shrink_to_fit();
    }
  };
  // What the inference reads of the waiting lines, counted as they come
  // (with `Infer`).
  layout::Inference inference_;
  // The bytes of the chunk being fed.
  size_t feeding_ = 0;
  Pending pending_;
  // The first header among the waiting lines, one that no built-in layout
  // serves: what State says is being waited on.
  std::optional<layout::Header> waitingHeader_;
  bool inferring_ = true;
  // The decoding side's own count of the lines handled and whether a
  // header was among them (the later stages keep theirs in step).
  int64_t lines_ = 0;
  bool headerSeen_ = false;
  std::optional<layout::Header> header_;  // the last one decoded
  // The event of a line, when no list takes it and one thread runs.
  event::Event scratch_;
  // The later stages (units, segmenter, the open fight, the health record),
  // shared with the second stage's task while it runs.
  std::shared_ptr<internal::Later> later_;
  // The second stage, once started; `goTried_`: `opt_.Go` was asked.
  std::unique_ptr<internal::Handoff> handoff_;
  bool goTried_ = false;
};

// A new session for `opt`. Never fails.
inline Session New(Options opt) { return Session(std::move(opt)); }

// The options a report's session is made with, the same for a new report
// and a resumed one: `reportID` for the metric rows; the built-in layout
// named `layoutName` (that of the last header before a report that begins
// inside a log), or none when the name is empty or names no built-in one,
// so that the session settles the layout from the log's header or infers
// it from the lines; layouts inferred when no header serves; the clock
// starting at `start` (the year of stamps that carry none); fights keeping
// their events; the engine's spec-to-class and spec-name tables; the
// default fight and summary settings.
Options ReportOptions(std::string reportID, base::Time start, std::string_view layoutName);

// The stream offset a saved state says to feed again from. Errors:
// "session: unmarshal state: %w" for bytes that are not a saved state. The
// version is not compared.
base::Result<int64_t> ReplayOffset(std::string_view saved);

// A session rebuilt from a saved state with the options `New` would take.
// Errors: "session: unmarshal state: %w"; "session: state was written by
// engine %q, this is %q"; "session: state names layout %q, which is not
// registered".
base::Result<Session> Restore(std::string_view saved, const Options& opt);

}  // namespace qv::session
