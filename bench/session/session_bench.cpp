// Whole-session benchmark: a generated raid night (about 200 MB, retail-v22
// with advanced logging) through one streaming session as the companion
// runs it: 1 MiB chunks read from a file, events kept, summaries built,
// fights closed. Prints MB/s on one core and the peak memory of the run
// beside the largest fight's raw bytes.
//
//   session_bench [MB] [seed] [nokeep] [nolist] [stages] [chunk=KB]
//   session_bench FILE [nokeep] [nolist] [stages] [chunk=KB]   (an existing log)
//
// "nolist" runs without the list of decoded events in each call's output,
// as the companion does (with the list, its events are freed outside the
// timed calls). "stages" runs the stages after the decoder on a second
// thread (the session's two stages, as qv-replay reads a large log);
// "chunk=KB" feeds chunks of that many KiB (default qv-replay's). Beside
// the wall time of the calls it prints the CPU time of the whole run (the
// threads' user and system time), which is what a second thread costs.
//
// The log is generated first and written to a temporary file; the peak
// resident size is then reset (clear_refs), so VmHWM counts the session
// run alone.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/tasks.h"
#include "logs/engine/session/session.h"
#include "testing/benchmem/benchmem.h"
#include "testing/logwriter/logwriter.h"
#include "tools/replay/replay.h"

namespace {

using Clock = std::chrono::steady_clock;

// The user and system time of every thread of the process so far.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument naming a file reads that log; the generated one is
  // removed at the end, a given one never.
  const bool given = argc > 1 && std::filesystem::is_regular_file(argv[1]);
  std::filesystem::path path;
  int nokeepArg = 3;
  if (given) {
    path = argv[1];
    nokeepArg = 2;
  } else {
    int64_t mb = argc > 1 ? std::atoll(argv[1]) : 200;
    uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    path = std::filesystem::temp_directory_path() /
           ("qv-session-bench-" + std::to_string(mb) + "-" + std::to_string(seed) + ".txt");
    std::string log = qv::logwriter::RaidNight({.Seed = seed, .Bytes = mb * 1000 * 1000});
    std::ofstream(path, std::ios::binary).write(log.data(), std::streamsize(log.size()));
  }
  malloc_trim(0);
  qv::benchmem::ResetPeak();
  const long rssBefore = qv::benchmem::StatusKB("VmRSS");

  qv::session::Options opt = qv::session::ReportOptions(
      "replay", qv::base::Time::FromCivil(2025, 3, 4, 19, 0, 0, 0, -300), "");
  // "nokeep" after the size and seed (or the file) leaves the fights'
  // events out (to see what keeping them costs).
  if (argc > nokeepArg && std::string(argv[nokeepArg]) == "nokeep") opt.KeepEvents = false;
  size_t chunkBytes = qv::replay::kChunk;
  qv::base::TaskGroup stages;  // outlives the session, which ends its task
  for (int i = nokeepArg; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "nolist") opt.ListEvents = false;
    if (a == "stages") {
      opt.Go = [&stages](std::function<void()> task) { return stages.Go(std::move(task)); };
    }
    if (a.starts_with("chunk=")) chunkBytes = std::max<size_t>(1, std::stoul(a.substr(6))) << 10;
  }
  const double cpuBefore = cpuSeconds();
  qv::session::Session s = qv::session::New(opt);
  std::ifstream in(path, std::ios::binary);
  std::string chunk(chunkBytes, '\0');
  int64_t bytes = 0, events = 0, fights = 0, largest = 0, kept = 0;
  double busy = 0;
  auto take = [&](const qv::session::Output& out) {
    events += static_cast<int64_t>(out.Events.size());
    for (const qv::session::Closed& c : out.Closed) {
      ++fights;
      kept += static_cast<int64_t>(c.Events.size());
      largest = std::max(largest, c.Fight.EndOffset - c.Fight.StartOffset);
    }
  };
  for (;;) {
    in.read(chunk.data(), std::streamsize(chunkBytes));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    auto a = Clock::now();
    auto out = s.Feed(std::string_view(chunk.data(), size_t(got)), bytes);
    busy += std::chrono::duration<double>(Clock::now() - a).count();
    if (!out) {
      std::fprintf(stderr, "feed: %s\n", out.error().Message().c_str());
      return 1;
    }
    bytes += got;
    take(*out);
  }
  auto a = Clock::now();
  auto last = s.Close();
  busy += std::chrono::duration<double>(Clock::now() - a).count();
  if (!last) return 1;
  take(*last);
  if (!given) std::filesystem::remove(path);

  const long hwm = qv::benchmem::StatusKB("VmHWM");
  const double cpu = cpuSeconds() - cpuBefore;
  std::printf("whole session          %8.1f MB/s  (%.1f MB in %.2f s, %s; cpu %.2f s, %.1f MB/s)\n",
              double(bytes) / 1e6 / busy, double(bytes) / 1e6, busy,
              opt.Go ? "two stages" : "one core", cpu, double(bytes) / 1e6 / cpu);
  if (!opt.ListEvents) events = s.Health().Lines;  // one event a line
  std::printf("lines %lld, events %lld, fights %lld, kept events %lld\n",
              (long long)s.Health().Lines, (long long)events, (long long)fights, (long long)kept);
  std::printf(
      "peak memory %.1f MB (%.1f MB before the run); largest fight %.1f MB raw; "
      "peak above start / largest fight = %.2f\n",
      hwm / 1024.0, rssBefore / 1024.0, double(largest) / 1e6,
      largest > 0 ? (hwm - rssBefore) * 1024.0 / double(largest) : 0.0);
  return 0;
}
