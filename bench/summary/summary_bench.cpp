// Figures of the fight summary accumulator over a generated raid night
// (retail-v22, advanced logging on), lexed and decoded beforehand: events
// taken per second by `Add` (the registry observes each event too, as in a
// session, but outside the timed part), and the cost of one `Snapshot` as
// the fight grows, which must follow the tallies, not the events.
//
//   build/release/bench/summary/summary_bench [MiB of log, default 64]
//
// The whole night goes into one accumulator, the heaviest case. Prints
// figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logs/engine/layout/layout.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/registry.h"
#include "testing/eventfix/eventfix.h"
#include "testing/logwriter/logwriter.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 64;
  logwriter::RaidOptions ro;
  ro.Bytes = mib << 20;
  std::string log = logwriter::RaidNight(ro);

  auto decoded = eventfix::DecodeAll(log, layout::RetailV22(), ro.Start);
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().Message().c_str());
    return 1;
  }
  std::vector<event::Event> events = std::move(*decoded);
  units::Registry reg({.ClassBySpec = &units::SpecClass()});
  for (const event::Event& ev : events) reg.Observe(ev);

  summary::Options opt = summary::DefaultOptions();
  opt.Registry = &reg;
  opt.SpecNames = &units::SpecName();
  summary::Accumulator acc = summary::Accumulator::New(opt);
  summary::Fight fight;
  fight.Index = 1;
  fight.Kind = "encounter";
  fight.InProgress = true;
  fight.Start = events.front().Time;
  acc.Start(fight.Start);

  const size_t n = events.size();
  std::printf("summary: %lld MiB raid night, %zu events\n", static_cast<long long>(mib), n);
  size_t marks[] = {n / 10, n / 2, n};
  Clock::duration addTime{};
  size_t done = 0;
  for (size_t mark : marks) {
    auto a = Clock::now();
    for (; done < mark; done++) acc.Add(events[done]);
    addTime += Clock::now() - a;
    const int reps = 20;
    size_t bytes = 0;
    auto s = Clock::now();
    for (int r = 0; r < reps; r++) bytes = summary::ToJSON(acc.Snapshot("0.6.5", fight)).size();
    double per = seconds(Clock::now() - s) / reps;
    std::printf("  snapshot after %9zu events: %10.1f us, %zu JSON bytes\n", done, per * 1e6,
                bytes);
  }
  double add = seconds(addTime);
  std::printf("  add: %.1f M events/s (%.1f ns/event)\n", n / add / 1e6, add / n * 1e9);
  return 0;
}
