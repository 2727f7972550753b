// Whole capture path benchmark: a generated raid night (about 300 MB,
// retail-v22 with advanced logging) appended to a temporary install and
// captured as the companion does it: the watcher's 1 MiB reads, the engine,
// the Parquet events file, metric rows and bundle of every fight, zstd and
// SHA-256 of the 4 MiB raw chunks, and the queue's atomic writes. Prints MB/s
// on one core and the peak memory beside the largest fight's raw bytes.
//
//   capture_bench [MB] [seed]
//
// The log is generated and written first; the peak resident size is then
// reset (clear_refs), so VmHWM counts the capture alone.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/benchmem/benchmem.h"
#include "testing/capturerig/capturerig.h"
#include "testing/logwriter/logwriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system CPU seconds of the process so far.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  int64_t mb = argc > 1 ? std::atoll(argv[1]) : 300;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  capturerig::Home home;
  const base::Time t0 = base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, 0);
  home.Append("WoWCombatLog.txt", "", t0);
  capturerig::Rig rig(home);
  if (rig.startErr()) {
    std::fprintf(stderr, "start: %s\n", rig.startErr().Message().c_str());
    return 1;
  }
  if (base::Error err = rig.pipeline()->Tick(t0)) return 1;
  int64_t bytes = 0;
  {
    std::string log = logwriter::RaidNight({.Seed = seed, .Bytes = mb * 1000 * 1000});
    bytes = static_cast<int64_t>(log.size());
    home.Append("WoWCombatLog.txt", log);
  }
  malloc_trim(0);
  qv::benchmem::ResetPeak();
  const long rssBefore = qv::benchmem::StatusKB("VmRSS");

  auto start = Clock::now();
  double cpuStart = cpuSeconds();
  base::Time now = t0.Add(std::chrono::seconds(1));
  int64_t ticks = 0;
  for (;;) {
    std::optional<state::Report> before = rig.pipeline()->OpenReport();
    if (base::Error err = rig.pipeline()->Tick(now)) {
      std::fprintf(stderr, "tick: %s\n", err.Message().c_str());
      return 1;
    }
    ticks++;
    std::optional<state::Report> after = rig.pipeline()->OpenReport();
    if (before && after && before->Offset == after->Offset) break;
  }
  if (base::Error err = rig.pipeline()->Tick(now.Add(std::chrono::minutes(16)))) return 1;
  double busy = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpuSeconds() - cpuStart;
  const long hwm = qv::benchmem::StatusKB("VmHWM");

  int64_t fights = 0, raws = 0, largest = 0, queued = 0;
  for (const capturerig::Queued& q : capturerig::Items(home.Queue())) {
    queued += static_cast<int64_t>(q.Body.size());
    if (q.Item.Kind == qv::queue::Kind::kRaw) raws++;
    if (q.Item.Kind == qv::queue::Kind::kFight) fights++;
  }
  // The largest fight's raw bytes, from the fight bundles' raw ranges.
  for (const capturerig::Queued& q : capturerig::Items(home.Queue())) {
    if (q.Item.Kind != qv::queue::Kind::kFight) continue;
    size_t at = q.Body.find("\"start_offset\":");
    size_t to = q.Body.find("\"end_offset\":");
    if (at == std::string::npos || to == std::string::npos) continue;
    int64_t a = std::atoll(q.Body.c_str() + at + 15), b = std::atoll(q.Body.c_str() + to + 13);
    largest = std::max(largest, b - a);
  }
  std::printf("whole capture path     %8.1f MB/s  (%.1f MB in %.2f s, %lld polls, one core)\n",
              double(bytes) / 1e6 / busy, double(bytes) / 1e6, busy, (long long)ticks);
  std::printf(
      "cpu time %.2f s (the rest of the wall time waits for the disk: each queue item and state "
      "file is flushed)\n",
      cpu);
  std::printf("queued: %lld fight bundles, %lld raw chunks, %.1f MB on disk\n", (long long)fights,
              (long long)raws, double(queued) / 1e6);
  std::printf(
      "peak memory %.1f MB (%.1f MB before the run); largest fight %.1f MB raw + one raw chunk "
      "%.1f MB; peak above start / (largest fight + chunk) = %.2f\n",
      hwm / 1024.0, rssBefore / 1024.0, double(largest) / 1e6, double(4 << 20) / 1e6,
      largest > 0 ? (hwm - rssBefore) * 1024.0 / double(largest + (4 << 20)) : 0.0);
  return 0;
}
