// Whole-session benchmark: a generated raid night (about 200 MB, retail-v22
// with advanced logging) through one streaming session as the companion
// runs it: 1 MiB chunks read from a file, events kept, summaries built,
// fights closed. Prints MB/s on one core and the peak memory of the run
// beside the largest fight's raw bytes.
//
//   session_bench [MB] [seed] [nokeep] [nolist]
//   session_bench FILE [nokeep] [nolist]   (an existing log instead of a generated one)
//
// "nolist" runs without the list of decoded events in each call's output,
// as the companion does (with the list, its events are freed outside the
// timed calls).
//
// The log is generated first and written to a temporary file; the peak
// resident size is then reset (clear_refs), so VmHWM counts the session
// run alone.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logs/engine/session/session.h"
#include "testing/benchmem/benchmem.h"
#include "testing/logwriter/logwriter.h"
#include "tools/replay/replay.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  for (int i = nokeepArg; i < argc; i++) {
    if (std::string(argv[i]) == "nolist") opt.ListEvents = false;
  }
  qv::session::Session s = qv::session::New(opt);
  std::ifstream in(path, std::ios::binary);
  std::string chunk(qv::replay::kChunk, '\0');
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
    in.read(chunk.data(), qv::replay::kChunk);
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
  std::printf("whole session          %8.1f MB/s  (%.1f MB in %.2f s, one core)\n",
              double(bytes) / 1e6 / busy, double(bytes) / 1e6, busy);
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
