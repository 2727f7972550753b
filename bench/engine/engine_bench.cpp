// Throughput of the engine's front: the lexer alone and the lexer plus the
// decoder, over a generated retail-v22 advanced log fed in 1 MiB chunks,
// and the memory held by the decoded events against the raw bytes.
//
//   engine_bench [megabytes=200] [seed=1]
//
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/event/events.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/logwriter/logwriter.h"

namespace {

using Clock = std::chrono::steady_clock;
// The cut falls at fixed byte counts, not at line ends, so a log line may be split between two
// Feed calls.
constexpr size_t kChunk = 1 << 20;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs the whole log through a fresh lexer and returns how many lines the callback saw. The
// callback's Error goes back to the lexer through count. A failed Feed or Flush ends the process,
// so no figure is printed for a partial run.
template <class F>
int64_t feedAll(const std::string& log, F&& fn) {
  qv::lexer::Lexer lx;
  int64_t lines = 0;
  auto count = [&](const qv::lexer::Line& line) {
    lines++;
    return fn(line);
  };
  for (size_t off = 0; off < log.size(); off += kChunk) {
    // The view copies nothing, and substr shortens the last chunk: a log of 2,500,000 bytes is fed
    // at offsets 0, 1,048,576 and 2,097,152, the last with 402,848 bytes.
    std::string_view chunk = std::string_view(log).substr(off, kChunk);
    if (qv::base::Error err = lx.Feed(chunk, static_cast<int64_t>(off), count)) {
      std::fprintf(stderr, "feed: %s\n", err.Message().c_str());
      std::exit(1);
    }
  }
  // Flush gets the same callback, so a line handed over only at the end is counted too.
  if (qv::base::Error err = lx.Flush(count)) {
    std::fprintf(stderr, "flush: %s\n", err.Message().c_str());
    std::exit(1);
  }
  return lines;
}

// MB here means 1,000,000 bytes, unlike the binary chunk size: 200,000,000 bytes in 0.5 s prints
// 400.0 MB/s.
void report(const char* what, size_t bytes, int64_t lines, double secs) {
  std::printf("%-22s %8.1f MB/s %10.0f lines/s  (%.2f s)\n", what,
              static_cast<double>(bytes) / 1e6 / secs, static_cast<double>(lines) / secs, secs);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = argc > 1 ? std::atoll(argv[1]) : 200;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;

  auto t0 = Clock::now();
  // Kept in a variable because the decoders below need the same Layout and Start that the log was
  // generated with.
  qv::logwriter::RaidOptions opts{.Seed = seed, .Bytes = mb * 1000 * 1000};
  std::string log = qv::logwriter::RaidNight(opts);
  auto t1 = Clock::now();
  std::printf("generated %.1f MB retail-v22 advanced log in %.1f s\n",
              static_cast<double>(log.size()) / 1e6, seconds(t0, t1));

  // Lexer alone (best of two runs).
  double best = 1e100;
  int64_t lines = 0;
  for (int run = 0; run < 2; run++) {
    // Summing the parameter counts gives the callback a result that is read after the timing, so
    // the lexer's output is used.
    size_t sink = 0;
    auto a = Clock::now();
    lines = feedAll(log, [&](const qv::lexer::Line& line) {
      sink += line.Params.size();
      return qv::base::Error();
    });
    auto b = Clock::now();
    best = std::min(best, seconds(a, b));
    if (sink == 0) std::printf("(no params)\n");
  }
  report("lexer", log.size(), lines, best);

  // Lexer plus decoder, events dropped as they come.
  best = 1e100;
  int64_t errors = 0;
  for (int run = 0; run < 2; run++) {
    // Each run gets a new decoder, built before the clock starts, so the second run does not begin
    // with storage filled by the first.
    qv::event::Decoder dec = qv::event::NewDecoder(opts.Layout, opts.Start);
    // Reset for each run; otherwise the printed count would cover both runs.
    errors = 0;
    auto a = Clock::now();
    lines = feedAll(log, [&](const qv::lexer::Line& line) {
      qv::event::Event ev = dec.Decode(line);
      errors += ev.Kind == qv::event::Kind::kParseError || ev.Kind == qv::event::Kind::kUnknown;
      return qv::base::Error();
    });
    auto b = Clock::now();
    best = std::min(best, seconds(a, b));
  }
  report("lexer+decoder", log.size(), lines, best);
  std::printf("parse errors and unknown events: %lld\n", static_cast<long long>(errors));

  // Lexer plus decoder keeping every event packed, as a fight's events are
  // kept.
  {
    qv::event::Decoder dec = qv::event::NewDecoder(opts.Layout, opts.Start);
    // This pass runs once, and its time includes the growth of the list.
    qv::event::Events kept;
    auto a = Clock::now();
    feedAll(log, [&](const qv::lexer::Line& line) {
      kept.push_back(dec.Decode(line));
      return qv::base::Error();
    });
    auto b = Clock::now();
    // lines still holds the count from the loop above, which read the same log; the value feedAll
    // returns here is dropped.
    report("lexer+decoder, kept", log.size(), lines, seconds(a, b));
    const auto& store = dec.Storage();
    double records = static_cast<double>(kept.Bytes());
    double blocks = static_cast<double>(store->BlockBytes());
    double interned = static_cast<double>(store->InternBytes());
    // The callback stores one event per line, so dividing by n serves both the per-event and the
    // per-line figures.
    double n = static_cast<double>(kept.size());
    std::printf(
        "sizeof(Event) %zu bytes; per kept event: packed record %.0f + parts %.0f + texts "
        "%.1f"
        " = %.0f bytes held; raw %.0f bytes per line\n",
        sizeof(qv::event::Event), records / n, blocks / n, interned / n,
        (records + blocks + interned) / n, static_cast<double>(log.size()) / n);
    // A ratio below 1 means the kept events take less memory than the raw text they came from.
    std::printf("held / raw = %.2f  (%zu distinct texts, %.1f MB interned)\n",
                (records + blocks + interned) / static_cast<double>(log.size()), store->Texts(),
                interned / 1e6);
  }
  return 0;
}
