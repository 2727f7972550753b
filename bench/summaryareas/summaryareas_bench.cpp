// Memory of one fight's summary tallies over a generated raid night
// (retail-v22, advanced logging on): the night is decoded, observed by the
// registry and cut into fights by the segmenter beforehand; then each
// fight's events go into a fresh accumulator, and the heap it holds at the
// fight's end is measured (glibc's allocator counters), with the sizes of
// the rows that dominate it: aura segments and resource series entries.
//
//   build/release/bench/summaryareas/summaryareas_bench [MiB of log, default
//   64]
//
// Prints figures; asserts nothing.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "logs/engine/fight/segmenter.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/units/registry.h"
#include "testing/eventfix/eventfix.h"
#include "testing/logwriter/logwriter.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

size_t heapInUse() { return mallinfo2().uordblks; }

struct FightEvents {
  summary::Fight fight;
  std::vector<size_t> events;  // indices into the night's events
};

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

  // Cut the night into fights, as the session does.
  units::Registry reg({.ClassBySpec = &units::SpecClass()});
  fight::Segmenter seg;
  std::vector<FightEvents> fights;
  std::optional<FightEvents> open;
  auto close = [&](const summary::Fight& f) {
    if (!open) return;
    open->fight = f;
    fights.push_back(std::move(*open));
    open.reset();
  };
  for (size_t i = 0; i < events.size(); i++) {
    const event::Event& ev = events[i];
    reg.Observe(ev);
    fight::FeedResult r = seg.Feed(ev);
    bool closedHere = r.Closed && r.Assigned && !r.Opened;
    if (closedHere && open) open->events.push_back(i);
    if (r.Closed) close(*r.Closed);
    if (r.Opened) open.emplace(FightEvents{*seg.Current(), {}});
    if (r.Assigned && !closedHere && open) open->events.push_back(i);
  }
  int64_t lastLine = events.empty() ? 0 : events.back().Line;
  if (std::optional<summary::Fight> f = seg.Flush(lastLine + 1, static_cast<int64_t>(log.size())))
    close(*f);

  std::printf("summary areas: %lld MiB raid night, %zu events, %zu fights\n",
              static_cast<long long>(mib), events.size(), fights.size());
  size_t totalHeap = 0, maxHeap = 0, totalEvents = 0;
  Clock::duration addTime{};
  int shown = 0;
  for (const FightEvents& fe : fights) {
    summary::Options opt = summary::DefaultOptions();
    opt.Registry = &reg;
    size_t before = heapInUse();
    size_t heap = 0;
    summary::Summary s;
    {
      summary::Accumulator acc = summary::Accumulator::New(opt);
      acc.Start(fe.fight.Start);
      auto a = Clock::now();
      for (size_t i : fe.events) acc.Add(events[i]);
      addTime += Clock::now() - a;
      heap = heapInUse() - before;
      s = acc.Snapshot("0.6.5", fe.fight);
    }
    size_t segments = 0, entries = 0;
    for (const summary::AuraTrack& t : s.Auras) segments += t.Segments.size();
    for (const summary::ResourceTrack& t : s.Resources) entries += t.Series.size();
    totalHeap += heap;
    maxHeap = std::max(maxHeap, heap);
    totalEvents += fe.events.size();
    if (fe.fight.IsEncounter() && shown++ < 5)
      std::printf(
          "  encounter %lld: %zu events, %lld s, heap %.1f KiB (%.0f B/event); "
          "%zu aura tracks, %zu segments; %zu resource tracks, %zu series "
          "entries; %zu deaths\n",
          static_cast<long long>(fe.fight.Index), fe.events.size(),
          static_cast<long long>(s.DurationMS / 1000), heap / 1024.0,
          fe.events.empty() ? 0.0 : double(heap) / fe.events.size(), s.Auras.size(), segments,
          s.Resources.size(), entries, s.Deaths.size());
  }
  if (!fights.empty())
    std::printf("  heap per fight: mean %.1f KiB, max %.1f KiB\n",
                totalHeap / 1024.0 / fights.size(), maxHeap / 1024.0);
  double add = std::chrono::duration<double>(addTime).count();
  if (totalEvents > 0)
    std::printf("  add: %.1f M events/s (%.1f ns/event)\n", totalEvents / add / 1e6,
                add / totalEvents * 1e9);
  return 0;
}
