// One fight two hours long: a generated raid night (retail-v22, advanced
// logging on) whose first two hours of log time all go into one
// accumulator, as if the pull never ended. Prints the heap the accumulator
// holds at the end (it must stay under 100 MB) and the speed of a snapshot
// written as JSON (it must follow the JSON it writes: at least 200 MB/s).
//
//   build/release/bench/summary/longfight_bench [minutes, default 120]
//
// Lines are lexed and decoded in batches; only the time of `Add` and the
// heap it grows are counted (the registry observes every event too, as in
// a session, outside the counted part). Asserts nothing.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/summary/summary.h"
#include "logs/engine/units/registry.h"
#include "testing/logwriter/logwriter.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bytes of heap in use.
int64_t heapBytes() { return static_cast<int64_t>(mallinfo2().uordblks); }

}  // namespace

int main(int argc, char** argv) {
  const int64_t minutes = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 120;
  // A raid night runs about 2.3 MB of log a minute of log time.
  logwriter::RaidOptions ro;
  ro.Bytes = minutes * 2'400'000 + (8 << 20);
  std::string log = logwriter::RaidNight(ro);

  units::Registry reg({.ClassBySpec = &units::SpecClass()});
  summary::Options opt = summary::DefaultOptions();
  opt.Registry = &reg;
  opt.SpecNames = &units::SpecName();
  summary::Accumulator acc = summary::Accumulator::New(opt);
  event::Decoder dec = event::NewDecoder(layout::RetailV22(), ro.Start);

  summary::Fight fight;
  fight.Index = 1;
  fight.Kind = "encounter";
  fight.Name = "Two hours";
  fight.InProgress = true;

  std::vector<event::Event> batch;
  batch.reserve(1 << 16);
  int64_t events = 0, grown = 0;
  Clock::duration addTime{};
  bool started = false, done = false;
  base::Time end;
  auto addBatch = [&] {
    const int64_t before = heapBytes();
    auto a = Clock::now();
    for (const event::Event& ev : batch) acc.Add(ev);
    addTime += Clock::now() - a;
    grown += heapBytes() - before;
    events += static_cast<int64_t>(batch.size());
    batch.clear();
  };
  lexer::Lexer lx = lexer::New();
  base::Error err = lx.Feed(log, 0, [&](const lexer::Line& ln) {
    if (done) return base::Error();
    event::Event ev = dec.Decode(ln);
    if (!started && ev.Kind != event::Kind::kHeader) {
      started = true;
      fight.Start = ev.Time;
      end = ev.Time.Add(std::chrono::minutes(minutes));
      acc.Start(fight.Start);
    }
    if (started && ev.Time.After(end)) {
      done = true;
      return base::Error();
    }
    reg.Observe(ev);
    fight.End = ev.Time;
    batch.push_back(std::move(ev));
    if (batch.size() == batch.capacity()) addBatch();
    return base::Error();
  });
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  addBatch();
  std::vector<event::Event>().swap(batch);
  log.clear();
  log.shrink_to_fit();

  const double logMinutes = seconds(fight.End.Sub(fight.Start)) / 60;
  const double add = seconds(addTime);
  std::printf("long fight: %.1f minutes of log, %lld events, %zu units\n", logMinutes,
              static_cast<long long>(events), reg.Size());
  std::printf("  add: %.1f ns/event\n", add / static_cast<double>(events) * 1e9);
  std::printf("  accumulator heap: %.1f MB (target < 100 MB)\n", static_cast<double>(grown) / 1e6);

  const int reps = 3;
  size_t bytes = 0;
  Clock::duration snap{}, json{};
  for (int r = 0; r < reps; r++) {
    auto a = Clock::now();
    summary::Summary s = acc.Snapshot("0.6.5", fight);
    auto b = Clock::now();
    bytes = summary::ToJSON(s).size();
    json += Clock::now() - b;
    snap += b - a;
  }
  const double per = seconds(snap + json) / reps;
  std::printf(
      "  snapshot: %.1f ms (%.1f ms summary, %.1f ms JSON) for %.1f MB of JSON: %.0f MB/s "
      "(target >= 200 MB/s)\n",
      per * 1e3, seconds(snap) / reps * 1e3, seconds(json) / reps * 1e3,
      static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 / per);
  return 0;
}
