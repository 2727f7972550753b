// The writing of closed fights' files on threads of their own, so that
// the thread that reads and feeds the log goes on with the next chunk.
//
//   FightWriter w(dir, report, notes);
//   if (base::Error e = w.Hand(std::move(closed))) return e;  // per fight
//   if (base::Error e = w.Finish()) return e;                 // at the end
//
// Each fight gives its report line, then fight-N.json, fight-N.record.json,
// fight-N.metrics.json and fight-N.parquet. `Hand` blocks while `kInFlight`
// fights are waiting or being written, so that no more than that many
// fights' events are held besides the one the session is building; short
// fights may queue beyond that count while those extra ones span no more
// than `kExtraBytes` of the log together (one chunk of the log often
// closes dozens of short fights at once, a long fight's file takes as long
// to write as the short fights after it take to feed, and with the
// session's two stages a fight of a few MB is fed about as fast as the one
// before it is written: room for a few such fights keeps the feed from
// waiting on the writing while the machine is busy). Beyond that, one
// fight in flight keeps the feed going as well as two do, since feeding a
// long fight takes longer than writing the one before it, and holds less.
// Two threads write: the first takes any fight, the second only fights of
// at most `kShortBytes` (whose events file is encoded on one thread), so
// that a log of many short fights is written as fast as it is fed. The
// threads start as they are needed (the first with the first fight, the
// second once a short fight waits while another is being written), so a
// small log starts one. The files of a fight are the same whichever
// thread writes them.
// Report lines and notes come out in the order the fights were handed
// over, a fight's line once every fight before it is written. The first
// error (in that order) stops the writing: the fights after it are dropped
// unwritten (but for one the second thread had begun, whose files may be
// there; its line is not reported), as a run that writes them one by one
// would stop there, and `Hand` and `Finish` return it. Only the writer's
// threads write to `report` and `notes` until `Finish` returns.
//
// May use: base, session, summary, fight, parquet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "logs/engine/parquet/parquet.h"
#include "logs/engine/session/session.h"

namespace qv::replay {

// Writes `bytes` to `path` in place; a failed write removes the file.
// Errors: "write <path>: ...".
base::Error WriteFile(const std::filesystem::path& path, std::string_view bytes);

class FightWriter {
 public:
  // Fights handed over and not yet written, the one being written included.
  static constexpr size_t kInFlight = 1;
  // The raw log bytes (fight offsets) that fights beyond kInFlight may
  // span together.
  static constexpr int64_t kExtraBytes = 4 << 20;
  // The raw log bytes of the longest fight the second thread takes.
  static constexpr int64_t kShortBytes = 128 << 10;

  FightWriter(std::filesystem::path dir, std::ostream& report, std::ostream& notes);
  // Drops the fights not written yet and waits for the ones being written.
  ~FightWriter();
  FightWriter(const FightWriter&) = delete;
  FightWriter& operator=(const FightWriter&) = delete;

  // Queues a closed fight, waiting while the fights in flight are at the
  // bound. The first error of the fights written so far, in which case
  // `c` is dropped. `closing`: a fight of the session's close, which starts
  // no thread (Finish comes next and writes it when no thread runs).
  base::Error Hand(session::Closed c, bool closing = false);

  // Waits until every fight handed over is written; the first error. When
  // no thread was started, writes the fights queued on this thread.
  base::Error Finish();

  // The first error of the fights written so far, without waiting.
  base::Error Check();

 private:
  struct Queued {
    session::Closed Fight;
    bool Extra = false;  // queued beyond kInFlight
    int64_t Bytes = 0;   // its raw bytes
    uint64_t Seq = 0;    // the order it was handed over in
  };
  // What became of a fight handed over, kept until it is reported.
  struct Outcome {
    std::string Line;  // its report line, once a thread has taken it
    bool Taken = false;
    bool Reported = false;
    bool Done = false;
    std::string Note;
    base::Error Err;
    std::exception_ptr Thrown;
  };

  // The loop of writer thread `which` (0 or 1).
  void loop(int which);
  // REQUIRES: `lock` holds mu_ and the queue is not empty. Takes the first
  // fight of the queue and writes it, without the lock while it writes.
  // `feeding`: the caller is the thread that hands the fights over.
  void writeNext(std::unique_lock<std::mutex>& lock, parquet::EventsWriter& events, bool feeding);
  // Writes the files of `c`, letting go of its summary, metric rows and
  // record once their files are written (see `release`).
  base::Error write(parquet::EventsWriter& events, session::Closed& c, bool feeding,
                    std::string* note);
  // REQUIRES: mu_ not held. Frees the summary, metric rows and record of
  // `c` on the feeding thread: here when this is that thread, else by
  // handing them to it.
  void release(session::Closed& c, bool feeding);
  base::Error putJSON(const std::string& name, const std::function<void(base::JsonWriter&)>& write);
  base::Error putEvents(parquet::EventsWriter& events, const std::string& stem,
                        const event::Events& list, std::string* note);
  // REQUIRES: mu_ held. Reports the lines and notes of the fights whose
  // turn has come, in order, and records the first error.
  void settle();
  // REQUIRES: mu_ held. The first error, or rethrows what a thread threw.
  base::Error failure();

  const std::filesystem::path dir_;
  std::ostream& report_;
  std::ostream& notes_;

  std::mutex mu_;
  std::condition_variable changed_;
  // What is left of the fights written, freed by the next `Hand`.
  struct Spent {
    summary::Summary Summary;
    std::vector<summary::MetricRow> Metrics;
    fight::Fight Fight;
  };
  std::vector<Spent> spent_;
  std::deque<Queued> queue_;
  std::deque<Outcome> outcomes_;  // of the fights from seq `settled_` on
  uint64_t handed_ = 0;           // fights handed over
  uint64_t settled_ = 0;          // fights reported and done with
  size_t inFlight_ = 0;           // queued or being written
  size_t counted_ = 0;            // of which within kInFlight
  int64_t extraBytes_ = 0;
  bool stop_ = false;  // the destructor runs
  base::Error err_;
  std::exception_ptr thrown_;
  std::thread thread_;       // started by the first Hand
  std::thread shortThread_;  // the second, started when a short fight waits
};

}  // namespace qv::replay
