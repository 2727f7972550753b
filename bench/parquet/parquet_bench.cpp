// Benchmark of the events file: Marshal of a fight of 500,000 events, as
// the pipeline runs it when a fight closes. The events are decoded from a
// generated raid night (testing/logwriter, advanced logging on: players,
// pets and creatures, spell, periodic and swing damage, heals, absorbs,
// auras, casts, energizes, deaths, COMBATANT_INFO). Prints rows/s on one
// core (from a plain list and from the blocks of a closed fight), the file
// size, and the memory Marshal takes beyond the events. Asserts nothing
// on time.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/event/events.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/parquet/parquet.h"
#include "testing/logwriter/logwriter.h"

namespace {

using qv::event::Event;

// Heap bytes in use and their peak, counted by the operators below.
std::atomic<int64_t> heapNow{0};
std::atomic<int64_t> heapPeak{0};

void counted(void* p, int sign) {
  if (p == nullptr) return;
  int64_t now = heapNow += sign * static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  counted(p, 1);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  counted(p, -1);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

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
  const int64_t withEvents = heapNow.load();

  size_t bytes = 0;
  double best = 1e9;
  int64_t marshalPeak = 0;
  for (int run = 0; run < 5; ++run) {
    heapPeak = heapNow.load();
    auto start = std::chrono::steady_clock::now();
    qv::base::Result<std::string> file = qv::parquet::Marshal(events);
    double secs = since(start);
    if (!file) {
      std::printf("marshal failed: %s\n", file.error().Message().c_str());
      return 1;
    }
    if (run == 0) marshalPeak = heapPeak.load();
    bytes = file->size();
    best = std::min(best, secs);
  }
  // The same rows from the blocks a closed fight hands on (read in place).
  qv::event::Events blocked;
  for (const Event& e : events) blocked.push_back(e);
  double bestBlocked = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    qv::base::Result<std::string> file = qv::parquet::Marshal(blocked);
    double secs = since(start);
    if (!file || file->size() != bytes) {
      std::printf("marshal of the blocks failed or differs\n");
      return 1;
    }
    bestBlocked = std::min(bestBlocked, secs);
  }
  blocked.clear();
  std::printf(
      "events:            %zu decoded from a generated raid log (%zu with the "
      "advanced block)\n",
      events.size(), withAdv);
  std::printf("marshal:           %.3f s best of 5, %.2f million rows/s\n", best,
              static_cast<double>(events.size()) / best / 1e6);
  std::printf("marshal (blocks):  %.3f s best of 5, %.2f million rows/s\n", bestBlocked,
              static_cast<double>(events.size()) / bestBlocked / 1e6);
  std::printf("file:              %.2f MiB (%.1f bytes a row)\n",
              static_cast<double>(bytes) / (1 << 20),
              static_cast<double>(bytes) / static_cast<double>(events.size()));
  const double extra = static_cast<double>(marshalPeak - withEvents);
  std::printf("events in memory:  %.1f MiB (%.0f bytes an event)\n",
              static_cast<double>(withEvents) / (1 << 20),
              static_cast<double>(withEvents) / static_cast<double>(events.size()));
  std::printf(
      "memory of marshal: %.1f MiB at peak beyond the events, the file "
      "included "
      "(%.1fx the file)\n",
      extra / (1 << 20), extra / static_cast<double>(bytes));
  return 0;
}
