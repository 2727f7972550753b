// The writing of closed fights' files on a thread of their own, so that
// the thread that reads and feeds the log goes on with the next chunk.
//
//   FightWriter w(dir, report, notes);
//   if (base::Error e = w.Hand(std::move(closed))) return e;  // per fight
//   if (base::Error e = w.Finish()) return e;                 // at the end
//
// Fights are written in the order they are handed over: the report line
// first, then fight-N.json, fight-N.record.json, fight-N.metrics.json and
// fight-N.parquet. `Hand` blocks while `kInFlight` fights are waiting or
// being written, so that no more than that many fights' events are held
// besides the one the session is building; short fights may queue beyond
// that count while those extra ones span no more than `kExtraBytes` of the
// log together (one chunk of the log often closes dozens of short fights
// at once, and a long fight's file takes as long to write as the short
// fights after it take to feed). One fight in flight keeps the feed going
// as well as two do, since feeding a long fight takes longer than writing
// the one before it, and holds less.
// The first error stops the writing: the fights after it are dropped
// unwritten, as a run that writes them one by one would stop there, and
// `Hand` and `Finish` return it. Only the writer's thread writes to
// `report` and `notes` until `Finish` returns.
//
// May use: base, session, summary, fight, parquet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "logs/engine/parquet/parquet.h"
#include "logs/engine/session/session.h"

namespace qv::replay {

// Writes `bytes` to `path` through a ".tmp" sibling renamed into place.
// Errors: "write <path>: ...".
base::Error WriteFile(const std::filesystem::path& path, std::string_view bytes);

class FightWriter {
 public:
  // Fights handed over and not yet written, the one being written included.
  static constexpr size_t kInFlight = 1;
  // The raw log bytes (fight offsets) that fights beyond kInFlight may
  // span together.
  static constexpr int64_t kExtraBytes = 1 << 20;

  FightWriter(std::filesystem::path dir, std::ostream& report, std::ostream& notes);
  // Drops the fights not written yet and waits for the one being written.
  ~FightWriter();
  FightWriter(const FightWriter&) = delete;
  FightWriter& operator=(const FightWriter&) = delete;

  // Queues a closed fight, waiting while the fights in flight are at the
  // bound. The first error of the fights written so far, in which case
  // `c` is dropped.
  base::Error Hand(session::Closed c);

  // Waits until every fight handed over is written; the first error.
  base::Error Finish();

  // The first error of the fights written so far, without waiting.
  base::Error Check();

 private:
  void loop();
  base::Error write(const session::Closed& c);
  base::Error put(const std::string& name, std::string_view bytes);
  base::Error putEvents(const std::string& stem, const event::Events& events);
  // REQUIRES: mu_ held. The first error, or rethrows what the thread threw.
  base::Error failure();

  const std::filesystem::path dir_;
  std::ostream& report_;
  std::ostream& notes_;
  parquet::EventsWriter events_;  // the thread's alone, held across fights

  std::mutex mu_;
  std::condition_variable changed_;
  struct Queued {
    session::Closed Fight;
    bool Extra = false;  // queued beyond kInFlight
    int64_t Bytes = 0;   // its raw bytes
  };
  std::deque<Queued> queue_;
  size_t inFlight_ = 0;  // queued or being written
  size_t counted_ = 0;   // of which within kInFlight
  int64_t extraBytes_ = 0;
  bool stop_ = false;  // the destructor runs
  base::Error err_;
  std::exception_ptr thrown_;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace qv::replay
