// Test support (never linked into the program): a temporary companion home
// and game install, and the capture path wired over them, as the
// application service wires it.
//
//   capturerig::Home home;                        // removed at the end
//   capturerig::Rig rig(home, {.SiteURL = site.URL()});
//   home.Append("WoWCombatLog.txt", bytes);
//   rig.CatchUp(now);                              // ticks until all is read
//   auto items = capturerig::Items(home.Queue());  // what was queued, in order
//
// May use: base, client, fakesite, hostrun, layout, logging, logwriter, pipeline, queue, session,
// state, testkit, units, watch, platform/fileid, platform/process, platform/win32.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "companion/internal/client/client.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/watch/watch.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::capturerig {

// The start of the soak's time line (see soak.h).
inline const base::Time kSoakEpoch = base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, 0);

// A fresh folder under the system's temporary folder with `state`, `queue`,
// `logs` and a game install's `Logs`; removed by the destructor unless
// `keep` is set.
class Home {
 public:
  explicit Home(std::string root = {});
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::string& Root() const { return root_; }
  std::string State() const { return platform::JoinPath(root_, "state"); }
  std::string Queue() const { return platform::JoinPath(root_, "queue"); }
  std::string Logs() const { return platform::JoinPath(root_, "game/Logs"); }
  std::string LogPath(std::string_view name = "WoWCombatLog.txt") const;

  // Appends to (or creates) a log file of the install and sets its
  // modification time to `mod` when given.
  void Append(std::string_view name, std::string_view bytes, base::Time mod = {});
  void SetModTime(std::string_view name, base::Time mod);
  bool keep = false;

 private:
  std::string root_;
};

// One queued item with its body.
struct Queued {
  queue::Item Item;
  std::string Body;
};
// Every item of the queue folder in sequence order.
std::vector<Queued> Items(const std::string& queueDir);
// One Zstandard frame decompressed; empty on failure.
std::string Unzstd(std::string_view frame);
// The whole file.
std::string ReadFile(const std::string& path);
// A generated raid night of about `size` bytes whose first player is the
// logger's own, cut at its last line end.
std::string RaidLines(int64_t size, uint64_t seed = 7);

struct RigOptions {
  std::string SiteURL = "http://127.0.0.1:9";  // a port nobody serves
  std::string Token = "qvd_fake-device-token";
  int64_t RawChunk = 0;
  int64_t ReadChunk = 1 << 20;
  std::function<std::vector<logger::Record>()> Records;
  std::function<base::Time()> Now;          // the drain's clock
  std::function<base::Duration()> Elapsed;  // the report clock; none: the tick times
  pipeline::SleepFunc Sleep;                // the heartbeat's wait
  client::SleepFunc ClientSleep;            // the client's back-off; none: no wait
  client::Retry Retry;                      // MaxAttempts 0: the client's default
  base::Duration RequestTimeout{};          // 0: the transport's default
  base::Duration HeartbeatEvery{};
  pipeline::GoFunc Go;                     // none: the pipeline's own threads
  base::Context Context;                   // ends the heartbeats
  std::shared_ptr<logging::Sink> LogSink;  // none: a MemorySink
  // The file system of the queue and of the report states (a disk that
  // fills up, say); none: the machine's. Outlives the rig.
  platform::FileSystem* FS = nullptr;
};

// The watcher, queue, client and pipeline of one run over a Home.
class Rig {
 public:
  Rig(Home& home, RigOptions o = {});
  ~Rig();

  // The error of New, when it failed (pipeline() is then null).
  const base::Error& startErr() const { return startErr_; }
  pipeline::Pipeline* pipeline() { return p_.get(); }
  queue::Queue& queue() { return *q_; }
  const client::Client& client() const { return *c_; }
  logging::MemorySink* memoryLog() { return mem_.get(); }
  // The log lines holding `text`.
  std::vector<std::string> LogLines(std::string_view text) const;

  // Ticks at `now` until a tick reads nothing new (at most `most` ticks);
  // returns the first error.
  base::Error CatchUp(base::Time now, int most = 1000);

 private:
  Home& home_;
  std::shared_ptr<logging::MemorySink> mem_;
  std::unique_ptr<queue::Queue> q_;
  std::unique_ptr<client::Client> c_;
  std::shared_ptr<watch::Watcher> w_;
  std::unique_ptr<pipeline::Pipeline> p_;
  base::Error startErr_;
};

}  // namespace qv::capturerig
