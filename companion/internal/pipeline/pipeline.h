// The capture pipeline: turns what the log watcher reads into reports and
// sends them to the site.
//
//   auto p = pipeline::Pipeline::New({.StateDir = dirs.State, .Client = &client,
//                                     .Queue = queue.get(), .Watch = watcher});
//   every second: (*p)->Tick(now); when (*p)->UploadsWaiting(), or on an idle
//                 round: (*p)->HeartbeatRefused(); (*p)->Live(ctx, now); (*p)->Drain(ctx);
//   at the end:   (*p)->Close();
//
// For each report the pipeline keeps one engine session, one report state
// file (state::Report) and a stream of queue items: raw chunks of exactly
// `RawChunk` bytes (the report's last one, queued at its completion, is
// shorter; each a Zstandard frame with the SHA-256 of its uncompressed
// bytes), one fight bundle per closed fight (queued before the raw chunks of
// the same append) and, last, one completion. Every offset it stores or
// sends counts bytes from the report's first byte in its log file.
//
// Failures leave nothing behind: events of a poll that could not be applied
// are kept and applied first at the next `Tick`; fights that closed but
// could not be queued are queued before anything else at the next step; a
// completion that failed is tried again at every poll and once more before
// the next report starts; when that fails too the report is abandoned
// (closed on disk, no completion, logged with its reason).
//
// A restart loses nothing either: the report state is saved whenever a
// fight bundle or a raw chunk was queued (so a state never claims less than
// what the drain may already have sent), and at start-up the queue is
// trusted over the state for how far the last run's chunks and fights went
// and whether its completion was queued. Replayed bytes up to there never
// begin a new report.
//
// Threads: `Tick` comes from one thread (the capture loop); `HeartbeatRefused`,
// `Live` and `Drain` from one other (the upload loop), one after another,
// while polls go on: reading the log never waits for the site. `Status`,
// `SetConfig`, `SetWatch` and `ResumeHeartbeat` may come from any thread.
// The pipeline's lock is held for a whole poll (queue writes included, so
// it is taken before the queue's), never while calling the site; the drain
// takes it to copy the open report and to write what it settled. `Close`
// is called once, after both loops stopped. The open report's heartbeats run as a task
// started by `Options::Go`; they end with `Options::Context` or at `Close`,
// which waits until they did.
//
// May use: base, platform/crypto, platform/fileid, platform/memory, client, config, fileio,
// layout, lexer, logger, logging, parquet, queue, session, state, units, watch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/tasks.h"
#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/config/config.h"
#include "companion/internal/logger/logger.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/pipeline/compressor.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/state/state.h"
#include "companion/internal/watch/watch.h"
#include "logs/engine/parquet/parquet.h"
#include "logs/engine/session/session.h"

namespace qv::pipeline {

// Waits `d` or until `ctx` ends; returns the context's error in that case.
using SleepFunc = std::function<base::Error(const base::Context& ctx, base::Duration d)>;
// Runs `task` on a thread of its own; false, running nothing, when no task
// may start any more.
using GoFunc = std::function<bool(std::function<void()> task)>;

struct Options {
  std::string StateDir;                                  // the report state files
  const client::Client* Client = nullptr;                // required; outlives the pipeline
  queue::Queue* Queue = nullptr;                         // required; outlives the pipeline
  std::shared_ptr<watch::Watcher> Watch;                 // required; replaced by SetWatch
  config::Config Config;                                 // report_visibility, logging_character
  logging::Logger Log;                                   // "component" is bound here
  std::function<std::vector<logger::Record>()> Records;  // none: no records
  int64_t RawChunk = 0;                                  // 0: 4 MiB
  base::Duration LiveEvery{};                            // 0: 5 s
  base::Duration HeartbeatEvery{};                       // 0: 60 s
  base::Duration StateEvery{};                           // 0: 30 s
  std::function<std::string(const base::Time&)> NewKey;  // none: state::NewKey
  std::function<base::Time()> Now;                       // the drain's clock; none: base::Now
  // A clock that only moves forward and counts the time the computer slept
  // (platform::SinceBoot). With it, while a report is open its times move
  // with this clock from where the tick time stood when no report was open,
  // so a jump of the system's clock neither splits the report nor dates it
  // elsewhere. None: the tick times are taken as given.
  std::function<base::Duration()> Elapsed;
  SleepFunc Sleep;                     // the heartbeat's wait; none: Context::Wait
  platform::FileSystem* FS = nullptr;  // re-reads of the log; none: the system's
  // The report state files' reads and writes; none: the system's.
  platform::FileSystem* StateFS = nullptr;
  // Starts the heartbeat tasks (the service's task group). None: threads of
  // the pipeline's own, joined by Close.
  GoFunc Go;
  // The heartbeats end when it ends (the task group's context) and at Close.
  base::Context Context;
};

inline constexpr int64_t kRawChunk = 4 << 20;
// Once no new bytes have come for this long, the pipeline lets go of the
// buffers it keeps for the work (the events writer's, the raw chunks'
// compressor's) and hands the heap's free memory back to the system.
inline constexpr base::Duration kIdleRelease = std::chrono::seconds(30);
// How the events files are written.
inline constexpr parquet::WriterOptions kParquetOptions{.Threads = 1};
// The zstd level of raw chunks: the library's default speed.
inline constexpr int kZstdLevel = 3;

// The queue's oldest item, when it has failed before.
struct Held {
  std::string Kind;   // the item's kind as stored, queue::KindText
  int64_t Fight = 0;  // fight_index + 1 for a "fight" item, else 0
  int64_t Attempts = 0;
  friend bool operator==(const Held&, const Held&) = default;
};

// The pipeline's part of the status snapshot.
struct Status {
  bool Logging = false;
  std::string ReportKey;
  std::string ReportID;
  std::string LogPath;
  int64_t Fights = 0;
  int64_t Offset = 0;
  base::Time LastAppend;
  int64_t Queued = 0;
  int64_t QueuedFights = 0;
  std::string Detected;
  std::optional<pipeline::Held> Held;
};
// JSON keys logging, report_key, report_id, log_path, fights, offset,
// last_append, queued, queued_fights, detected, held {kind, fight,
// attempts}; empty texts, a zero time, a zero fight and an absent held are
// left out.
void WriteJSON(base::JsonWriter& w, const Status& s);

// Where a failure that Tick or Drain returns lies, when it is not the
// site's answer or the network's: the combat log could not be read, the
// upload queue or a report state could not be read or written, or the site
// turned down creating a report (the drain asks again later). The error
// keeps its cause's text; `WhereOf` finds the place through wrapping.
enum class Where { kLog, kQueue, kState, kRefused };
std::optional<Where> WhereOf(const base::Error& err);
namespace internal {
// `cause` marked as lying at `where`; no error stays no error.
base::Error At(Where where, base::Error cause);
}  // namespace internal

// The pipeline as the application service drives it; Pipeline is the real
// one, and the service's tests put a fake in its place. Each method is
// Pipeline's, below, with its threads and errors.
class Capture {
 public:
  virtual ~Capture() = default;
  virtual base::Error Tick(base::Time now) = 0;
  virtual void SetConfig(config::Config c) = 0;
  virtual bool SetWatch(std::shared_ptr<watch::Watcher> w) = 0;
  virtual base::Error Drain(const base::Context& ctx) = 0;
  virtual pipeline::Status Status() = 0;
  virtual void ResumeHeartbeat() = 0;
  virtual base::Error HeartbeatRefused() = 0;
  virtual base::Error Live(const base::Context& ctx, base::Time now) = 0;
  virtual void Close() = 0;
  // Whether the upload loop has work now rather than on its idle round;
  // a capture that cannot tell says so always.
  virtual bool UploadsWaiting() { return true; }
};

class Pipeline : public Capture {
 public:
  // Checks the options, fills the defaults, makes the compressor and runs
  // the start-up steps: stored logger names are split again, the newest
  // open report that can be resumed is resumed (the other open ones are
  // closed as abandoned) and the last logger label is recalled; then the
  // resumed report's heartbeat starts. Errors: "pipeline: the client, queue
  // and watcher are all required"; the compressor's; a failure to list the
  // state folder.
  static base::Result<std::unique_ptr<Pipeline>> New(Options o);
  ~Pipeline() override;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // One log poll at `now`, under the lock: events kept from an earlier
  // failed poll first, then the watcher's; quiet fights; the periodic save.
  // Returns the first failure: the watcher's (its events are applied all the
  // same), "feed %s at %d: %w", "write fight %d as parquet: %w", "close the
  // session for %s: %w", or the queue's, compressor's or state file's.
  base::Error Tick(base::Time now) override;

  // New settings for the next report; an open report keeps its own.
  void SetConfig(config::Config c) override;
  // Takes the watcher unless a report is open or it is null (then false, no
  // change).
  bool SetWatch(std::shared_ptr<watch::Watcher> w) override;

  // Sends the queue's items, oldest first, until it is empty or a send
  // fails. Returns the context's error when cancelled between items, the
  // failure that ended the drain (a 401 or 403 unchanged as client::Error),
  // or nothing. Skips at once while the site asked to wait (Retry-After).
  base::Error Drain(const base::Context& ctx) override;
  pipeline::Status Status() override;

  // Starts the heartbeat when a report is open, not closed, and none runs.
  void ResumeHeartbeat() override;
  // The 401 or 403 that stopped the heartbeat, once; then nothing.
  base::Error HeartbeatRefused() override;
  // Sends a live snapshot of the open fight when one is due; returns only a
  // 401 or 403.
  base::Error Live(const base::Context& ctx, base::Time now) override;

  // Stops the heartbeat and any upload in flight, waits for them, closes
  // the compressor. Saves nothing: the open report resumes at the next start.
  void Close() override;

  // Whether a report is open (its live snapshots, its heartbeat's refusal
  // and its creation go through the upload loop) or the queue holds an
  // item (or cannot be read: the drain says why). From the capture loop's
  // thread, after its Tick.
  bool UploadsWaiting() override;

  // For tests: the open report's state, if any.
  std::optional<state::Report> OpenReport();

 private:
  explicit Pipeline(Options o);

  // Capture (capture.cpp), all with mu_ held.
  base::Error apply(const watch::Event& e);
  base::Error start(base::Time now, const watch::Event& e);
  base::Error append(base::Time now, const watch::Event& e);
  base::Error closeQuiet(base::Time now);
  // After kIdleRelease without new bytes, once: see kIdleRelease.
  void releaseIdle(base::Time now);
  base::Error complete(base::Time now);
  void abandonOpen(const std::string& why);
  base::Error save();
  state::Report savedForm() const;  // cur_ as it is written to its file
  void detect();
  void bufferRaw(int64_t offset, std::string_view bytes);
  base::Error flushRaw(bool final);
  base::Error queueFights();
  struct Unqueued;
  base::Error enqueueFight(Unqueued& u, bool* retry);
  std::string rawHash(const fight::Fight& f);
  session::Options sessionOptions(const std::string& key, base::Time start,
                                  const std::string& layoutName) const;
  std::string headerLayout(const std::string& path, int64_t fileOffset);
  std::string detectedLabel(const state::Report& r) const;
  void clearOpen();
  // The time a tick at `wall` counts as (see Options::Elapsed); while no
  // report is open the clocks are lined up again when `lineUp` is set.
  base::Time reportTime(base::Time wall, bool lineUp);

  // Start-up (resume.cpp).
  void migrateStoredNames();
  base::Error resume();
  void recallDetected();
  void refillRaw(const state::Report& r);
  void abandon(state::Report r, std::string_view why);
  // Writes a report state at start-up, through writeState.
  base::Error saveAtStart(const state::Report& r);
  struct QueuedOf {
    int64_t rawEnd = 0;     // the end of the report's last queued raw chunk
    int64_t readEnd = 0;    // the furthest end of its queued chunks and fights
    bool complete = false;  // its completion is queued
  };
  QueuedOf queuedOf(const std::string& key);

  // What the drain learned of one report from the site: its id, its
  // character and credit, its accepted completion, the fights the site
  // confirmed and a raw chunk it refused. Each only ever adds to a report
  // state, so applying it again changes nothing.
  struct Findings {
    std::string reportID;
    std::optional<character::Character> loggingCharacter;
    bool credited = false;
    bool uncredited = false;  // the site refused the character: auto off for good
    bool done = false;
    state::FightSet uploaded;
    std::optional<int64_t> rawRefusedAt;
  };

  // Adds `f` to `r`; whether that changed it.
  static bool applyFindings(const Findings& f, state::Report* r);
  // `from` added to the findings `to`.
  static void mergeFindings(const Findings& from, Findings* to);

  // The report state files (findings.cpp). Every write of a report state
  // while the program runs goes through writeState.
  // Writes `r` with the findings kept for it; `open`: r is the capture's
  // open report as it saves it (stateMu_ held).
  base::Error writeState(state::Report r, bool open);
  // Writes the open report: its saved form, or cur_ as it stands (mu_ held).
  base::Error writeOpen(bool asSaved = true);
  // Applies to cur_ what the drain found since (mu_ held).
  void takeIn();
  // Keeps `f` for the report `key` and writes it into the report's state
  // file: the open one as its last save left it, any other as it is on disk
  // (none when the file is gone). Errors: the state file's, the finding kept.
  base::Error record(const std::string& key, const Findings& f);
  // `r` as loaded from its file, with the findings kept for it.
  void withFindings(state::Report* r);
  // The report state `key` as its file holds it: the one this run wrote
  // last when it is that report's (the open one, or the one just
  // completed: no need to read and parse the file again), else the file's.
  // Errors: state::Load's.
  base::Result<state::Report> loadState(const std::string& key);

  // Drain (drain.cpp).
  base::Error settle(const base::Context& ctx, state::Report* r);
  void resolve(state::Report* r);
  base::Error create(const base::Context& ctx, state::Report* r);
  base::Error credit(const base::Context& ctx, state::Report* r);
  base::Error send(const base::Context& ctx, queue::Lease& lease);
  // `itemRefused`: the failure is the item's own call's, not its report's
  // settling.
  base::Error failed(queue::Lease& lease, const base::Error& err, bool itemRefused = true);

  // Heartbeat and live (heartbeat.cpp).
  void startHeartbeat();
  void stopHeartbeat();
  bool goOwn(std::function<void()> task);
  void beatEnded();
  void beat(base::Context ctx, std::string key, int64_t id);
  std::string openReportID(const std::string& key);

  Options o_;
  logging::Logger log_;   // component "pipeline"
  logging::Logger ulog_;  // component "uploader"
  std::unique_ptr<internal::Compressor> enc_;

  std::mutex mu_;
  std::optional<session::Session> sess_;
  std::optional<state::Report> cur_;
  std::string raw_;
  int64_t rawAt_ = 0;
  base::Time lastLive_;
  base::Time lastSave_;
  std::string lastDetected_;
  // Events of a poll that a failure kept from being applied, in order.
  std::deque<watch::Event> pending_;
  // Fights that closed but are not queued yet, in closing order. Once its
  // bundle is encoded a fight's events are let go; the bundle waits.
  struct Unqueued {
    session::Closed c;
    std::optional<client::FightBundle::Encoded> bundle;
  };
  std::deque<Unqueued> unqueued_;
  // Writes the fights' events files, its buffers kept from one fight to the
  // next; on this thread alone (one fight closes at a time, and a raid's
  // largest takes a fraction of a second).
  parquet::EventsWriter parquet_{kParquetOptions};
  // Where rawHash reads a fight's bytes again, a piece at a time; kept from
  // one fight to the next.
  std::string hashRoom_;
  // The last time new bytes came (or a report started), and whether the
  // buffers were let go since.
  base::Time active_;
  bool released_ = true;
  // The open report's completion: its session is closed (no more input),
  // its completion item is queued; a completion that failed once.
  bool sessClosed_ = false;
  bool completeQueued_ = false;
  bool completeFailed_ = false;
  // Bytes of a resumed report up to here were seen before the restart:
  // they do not move last_append.
  int64_t seenUpTo_ = 0;
  // Where the tick time and Options::Elapsed were last lined up.
  bool lined_ = false;
  base::Time linedWall_;
  base::Duration linedElapsed_{};

  // Heartbeat.
  struct Heartbeat {
    base::Context::CancelFunc cancel;
    int64_t id = 0;  // which task: a refusal is kept only for the current one
  };
  std::optional<Heartbeat> hb_;
  int64_t hbNext_ = 0;
  // The tasks of the pipeline's own Go (no Options::Go), joined by Close.
  base::TaskGroup ownTasks_;
  base::Context hbCtx_;
  base::Context::CancelFunc hbStop_;
  std::mutex hbWGMu_;
  std::condition_variable hbWGCv_;
  int hbWG_ = 0;  // heartbeat tasks not yet ended, guarded by hbWGMu_; Close waits for 0
  base::Error hbRefused_;

  // The findings of every report this run, by key, and the open report's
  // state file as it was last written. A report state has one writer,
  // writeState, and the drain's findings reach it through this record per
  // report: whichever of the capture's save and the drain's write comes
  // last, the file holds both, and a finding never goes to another report.
  // The drain writes a finding at once, without waiting for a poll (a poll
  // may hold the pipeline for a while), so that a kill right after it
  // cannot make the next run create a report again or count a fight twice.
  // Guarded by stateMu_, taken after mu_ when both are held.
  std::mutex stateMu_;
  std::map<std::string, Findings> findings_;
  std::optional<state::Report> written_;

  // Drain (main loop thread only, but for the cancel of Close).
  base::Time holdUntil_;               // Retry-After beyond the client's cap
  std::map<std::string, bool> noted_;  // reports whose unmatched logger was told
  std::map<std::string, std::pair<base::Time, base::Duration>> createBackoff_;
  std::mutex drainMu_;  // guards drainCancel_
  std::optional<base::Context::CancelFunc> drainCancel_;
};

}  // namespace qv::pipeline
