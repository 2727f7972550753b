// Throughput through the segmenter: the lexer and decoder, then the unit
// registry, then the fight segmenter with its counts and boss health, over a
// generated retail-v22 advanced log fed in 1 MiB chunks on one core.
//
//   fight_bench [megabytes=200] [seed=1]
//
// Prints figures (best of two runs each); asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/fight/segmenter.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/units/registry.h"
#include "testing/logwriter/logwriter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 1 << 20;

// The stages are cumulative: each value names the last one that runs, with those before it
// included.
enum class Stages { Decoder, Registry, Segmenter };

// The huge starting time lets the first pass replace it. fights stays 0 unless the segmenter runs.
struct Figures {
  double secs = 1e100;
  int64_t lines = 0, fights = 0, units = 0;
};

// Times the log up to the chosen stage in two passes and returns the Figures of the faster one
// whole, so its counts and time belong to the same pass. Lexer, decoder, registry and segmenter
// are rebuilt for each pass, outside the timed part.
Figures run(const std::string& log, const qv::logwriter::RaidOptions& opts, Stages stages) {
  Figures best;
  for (int pass = 0; pass < 2; ++pass) {
    qv::lexer::Lexer lx;
    qv::event::Decoder dec = qv::event::NewDecoder(opts.Layout, opts.Start);
    qv::units::Registry reg({.ClassBySpec = &qv::units::SpecClass()});
    qv::fight::Segmenter seg;
    Figures f;
    auto onLine = [&](const qv::lexer::Line& line) {
      ++f.lines;
      qv::event::Event ev = dec.Decode(line);
      // The early returns come after the line count and the decode, so lines is comparable between
      // stages.
      if (stages == Stages::Decoder) return qv::base::Error();
      reg.Observe(ev);
      if (stages == Stages::Registry) return qv::base::Error();
      if (seg.Feed(ev).Closed) ++f.fights;
      return qv::base::Error();
    };
    auto a = Clock::now();
    for (size_t off = 0; off < log.size(); off += kChunk) {
      std::string_view chunk = std::string_view(log).substr(off, kChunk);
      if (qv::base::Error err = lx.Feed(chunk, static_cast<int64_t>(off), onLine)) {
        std::fprintf(stderr, "feed: %s\n", err.Message().c_str());
        std::exit(1);
      }
    }
    (void)lx.Flush(onLine);
    if (stages == Stages::Segmenter && seg.Flush(f.lines + 1, lx.NextOffset())) ++f.fights;
    f.secs = std::chrono::duration<double>(Clock::now() - a).count();
    f.units = static_cast<int64_t>(reg.Size());
    if (f.secs < best.secs) best = f;
  }
  return best;
}

void report(const char* what, size_t bytes, const Figures& f) {
  std::printf("%-30s %8.1f MB/s %10.0f lines/s  (%.2f s)\n", what,
              static_cast<double>(bytes) / 1e6 / f.secs, static_cast<double>(f.lines) / f.secs,
              f.secs);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = argc > 1 ? std::atoll(argv[1]) : 200;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  qv::logwriter::RaidOptions opts{.Seed = seed, .Bytes = mb * 1000 * 1000};
  std::string log = qv::logwriter::RaidNight(opts);
  std::printf("generated %.1f MB retail-v22 advanced log\n", static_cast<double>(log.size()) / 1e6);

  Figures dec = run(log, opts, Stages::Decoder);
  report("lexer+decoder", log.size(), dec);
  Figures reg = run(log, opts, Stages::Registry);
  report("lexer+decoder+registry", log.size(), reg);
  Figures seg = run(log, opts, Stages::Segmenter);
  report("through the segmenter", log.size(), seg);
  // Subtracts the decoder-only time per line from the full time per line. With 2.0 s against 1.5 s
  // over 1,000,000 lines, this gives 500 ns. The two times come from separate runs, so noise
  // between them goes into the result.
  double perLine = [&] {
    double a = seg.secs / static_cast<double>(seg.lines),
           b = dec.secs / static_cast<double>(dec.lines);
    return (a - b) * 1e9;
  }();
  std::printf("registry+segmenter cost: %.0f ns per line; %lld units, %lld fights\n", perLine,
              static_cast<long long>(seg.units), static_cast<long long>(seg.fights));

  // The two stages alone over events decoded beforehand (best of three).
  std::vector<qv::event::Event> events;
  {
    qv::lexer::Lexer lx;
    // This decoder hides the Figures of the same name above, whose values were already used for
    // perLine.
    qv::event::Decoder dec = qv::event::NewDecoder(opts.Layout, opts.Start);
    auto keep = [&](const qv::lexer::Line& line) {
      events.push_back(dec.Decode(line));
      return qv::base::Error();
    };
    (void)lx.Feed(log, 0, keep);
    (void)lx.Flush(keep);
  }
  double regBest = 1e100, segBest = 1e100;
  for (int pass = 0; pass < 3; ++pass) {
    // A new registry and segmenter for each pass, so none starts with units or fights from the
    // pass before.
    qv::units::Registry reg({.ClassBySpec = &qv::units::SpecClass()});
    auto a = Clock::now();
    for (const qv::event::Event& ev : events) reg.Observe(ev);
    auto b = Clock::now();
    qv::fight::Segmenter s;
    int64_t closed = 0;
    // The segmenter reads the events directly and takes nothing from the registry, so the two
    // loops can be timed apart.
    for (const qv::event::Event& ev : events) closed += s.Feed(ev).Closed.has_value();
    auto c = Clock::now();
    if (closed < 0) std::printf("?\n");
    // Each minimum is taken on its own, so the two best times may come from different passes.
    regBest = std::min(regBest, std::chrono::duration<double>(b - a).count());
    segBest = std::min(segBest, std::chrono::duration<double>(c - b).count());
  }
  // Seconds over events times 1e9 gives nanoseconds: 0.05 s for 1,000,000 events prints 50 ns.
  double n = static_cast<double>(events.size());
  std::printf("registry alone: %.0f ns per event; segmenter alone: %.0f ns per event\n",
              regBest / n * 1e9, segBest / n * 1e9);
  return 0;
}
