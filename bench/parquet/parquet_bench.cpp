// Benchmark of the events file: Marshal of a fight of 500,000 events, as
// the pipeline runs it when a fight closes, and of many small fights. The events are decoded from a
// generated raid night (testing/logwriter, advanced logging on: players,
// pets and creatures, spell, periodic and swing damage, heals, absorbs,
// auras, casts, energizes, deaths, COMBATANT_INFO). Prints rows/s on one
// thread and on the writer's default (from a plain list and from the
// packed list of a closed fight, with the sizes of both), the file size, the memory Marshal takes
// beyond the events, and the time a fight of 500 rows takes through a
// writer held across fights and through a fresh one. Asserts nothing on
// time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/event/events.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/parquet/parquet.h"
#include "testing/benchmem/heap.h"
#include "testing/logwriter/logwriter.h"

namespace {

using qv::benchmem::Heap;
using qv::event::Event;

// Heap bytes in use now.
int64_t heapNow() { return static_cast<int64_t>(Heap::Live()); }

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const size_t n = 500000;
  std::vector<Event> events;
  {
    // About 250 bytes a line: generate a little more than needed.
    std::string log = qv::logwriter::RaidNight({.Seed = 7, .Bytes = 160 << 20});
    qv::event::Decoder dec(qv::layout::RetailV22(), qv::base::Time());
    qv::lexer::Lexer lx;
    events.reserve(n);
    auto keep = [&](const qv::lexer::Line& line) {
      if (events.size() < n) events.push_back(dec.Decode(line));
      return qv::base::Error();
    };
    if (qv::base::Error err = lx.Feed(log, 0, keep)) {
      std::printf("lexer: %s\n", err.Message().c_str());
      return 1;
    }
    (void)lx.Flush(keep);
  }
  size_t withAdv = 0;
  for (const Event& e : events) withAdv += e.Adv->OK;
  const int64_t withEvents = heapNow();

  // Marshal through a writer held across runs, as a caller writing a file
  // per fight holds it: on the caller's thread alone, and on the default.
  struct Figures {
    double best = 1e9;
    // Heap at peak beyond the events, the file included: of the first run
    // and of the later ones, whose writer knows the file's likely size.
    int64_t firstPeak = 0, peak = 0;
    size_t bytes = 0;
  };
  auto measure = [&](qv::event::EventsView view, int threads, Figures* f) {
    qv::parquet::EventsWriter writer({.Threads = threads});
    for (int run = 0; run < 5; ++run) {
      Heap::ResetPeak();
      auto start = std::chrono::steady_clock::now();
      qv::base::Result<std::string> file = writer.Marshal(view);
      double secs = since(start);
      if (!file) {
        std::printf("marshal failed: %s\n", file.error().Message().c_str());
        return false;
      }
      if (f->bytes != 0 && f->bytes != file->size()) {
        std::printf("marshal on %d threads gives another file\n", threads);
        return false;
      }
      (run == 0 ? f->firstPeak : f->peak) =
          std::max(run == 0 ? f->firstPeak : f->peak, static_cast<int64_t>(Heap::Peak()));
      f->bytes = file->size();
      f->best = std::min(f->best, secs);
    }
    return true;
  };
  const int defaultThreads = qv::parquet::EventsWriter().Threads();
  Figures one, many, packed;
  if (!measure(events, 1, &one) || !measure(events, defaultThreads, &many)) return 1;
  // The same rows from the packed list a closed fight hands on.
  size_t packedBytes = 0;
  double packSeconds = 1e9;
  {
    qv::event::Events list;
    for (int run = 0; run < 5; ++run) {
      list.clear();
      const auto start = std::chrono::steady_clock::now();
      for (const Event& e : events) list.push_back(e);
      packSeconds =
          std::min(packSeconds,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    packedBytes = list.Bytes();
    if (!measure(list, defaultThreads, &packed)) return 1;
  }
  if (packed.bytes != one.bytes || many.bytes != one.bytes) {
    std::printf("the files differ\n");
    return 1;
  }

  // Many small fights: 100 of 500 rows each, through one writer held
  // across them and through a fresh one each (the free Marshal).
  const size_t fights = 100, rows = 500;
  auto smallFights = [&](bool reuse) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      qv::parquet::EventsWriter held;
      auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < fights; ++i) {
        std::span<const Event> fight(events.data() + i * rows, rows);
        qv::base::Result<std::string> file =
            reuse ? held.Marshal(fight) : qv::parquet::Marshal(fight);
        if (!file) return -1.0;
      }
      best = std::min(best, since(start));
    }
    return best;
  };
  const double heldSecs = smallFights(true);
  const double freshSecs = smallFights(false);
  if (heldSecs < 0 || freshSecs < 0) {
    std::printf("marshal of a small fight failed\n");
    return 1;
  }
  // What a held writer keeps between fights, after fights of a few sizes.
  std::vector<std::pair<size_t, double>> kept;
  for (size_t size : {size_t{500}, size_t{4096}, size_t{100000}}) {
    const int64_t before = heapNow();
    qv::parquet::EventsWriter held;
    for (int i = 0; i < 3; ++i) {
      if (!held.Marshal(std::span<const Event>(events.data(), size))) return 1;
    }
    kept.emplace_back(size, static_cast<double>(heapNow() - before) / (1 << 20));
  }

  const double rowsN = static_cast<double>(events.size());
  std::printf(
      "events:            %zu decoded from a generated raid log (%zu with the "
      "advanced block)\n",
      events.size(), withAdv);
  std::printf("marshal, 1 thread: %.3f s best of 5, %.2f million rows/s\n", one.best,
              rowsN / one.best / 1e6);
  std::printf("marshal, %d threads: %.3f s best of 5, %.2f million rows/s\n", defaultThreads,
              many.best, rowsN / many.best / 1e6);
  std::printf("marshal (packed), %d threads: %.3f s best of 5, %.2f million rows/s\n",
              defaultThreads, packed.best, rowsN / packed.best / 1e6);
  std::printf("file:              %.2f MiB (%.1f bytes a row)\n",
              static_cast<double>(one.bytes) / (1 << 20), static_cast<double>(one.bytes) / rowsN);
  std::printf("events in memory:  %.1f MiB (%.0f bytes an event)\n",
              static_cast<double>(withEvents) / (1 << 20), static_cast<double>(withEvents) / rowsN);
  std::printf(
      "packed records:    %.1f MiB (%.0f bytes an event, parts kept by the decoder's blocks), "
      "%.0f ns an event to pack\n",
      static_cast<double>(packedBytes) / (1 << 20), static_cast<double>(packedBytes) / rowsN,
      packSeconds / rowsN * 1e9);
  for (const auto& [label, f] : {std::pair{"1 thread", &one}, std::pair{"default", &many}}) {
    std::printf(
        "memory of marshal, %s: %.1f MiB at peak beyond the events, the file included "
        "(%.1fx the file; %.1f MiB on the writer's first file)\n",
        label, static_cast<double>(f->peak) / (1 << 20),
        static_cast<double>(f->peak) / static_cast<double>(one.bytes),
        static_cast<double>(f->firstPeak) / (1 << 20));
  }
  for (const auto& [size, mib] : kept) {
    std::printf("held between fights of %zu rows: %.2f MiB\n", size, mib);
  }
  std::printf(
      "%zu fights of %zu rows: %.2f ms a fight through one writer, %.2f ms through a "
      "fresh one each (%.2f million rows/s against %.2f)\n",
      fights, rows, heldSecs / fights * 1e3, freshSecs / fights * 1e3,
      static_cast<double>(fights * rows) / heldSecs / 1e6,
      static_cast<double>(fights * rows) / freshSecs / 1e6);
  return 0;
}
