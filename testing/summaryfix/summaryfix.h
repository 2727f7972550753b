// Test support (never linked into the program) for the tests of the fight
// summary's areas: events built by hand with the few fields each area
// reads, an accumulator over a registry made from unit records, and the
// snapshot of an open trash fight.
//
//   using namespace qv::summaryfix;
//   Acc a({{"Player-1", "Aria", units::Kind::kPlayer}});
//   a.Add(E(EventKind::kAuraApplied, 1000).Src("Player-1").Dst("Player-1")
//             .Spell(17, "Shield").Aura("BUFF"));
//   Summary s = a.Snap();
//
// May use: event, eventfix, layout, lexer, reallogs, summary.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/summary/accumulator.h"
#include "testing/eventfix/eventfix.h"

namespace qv::summaryfix {

using summary::Event;
using summary::EventKind;

// The fixtures' base time (eventfix::At(0)).
inline const base::Time kT0 = eventfix::At(0);

inline event::Text T(std::string_view s) { return event::Text::Static(s); }

// The hand-built events of the engine's tests: an event at `ms`
// milliseconds after kT0.
using E = eventfix::Ev;

// An accumulator started at kT0 over a registry of the given units.
class Acc {
 public:
  explicit Acc(std::vector<units::Unit> units = {},
               summary::Options opt = summary::DefaultOptions())
      : reg_(units::RestoreRegistry({}, units::State{std::move(units)})), acc_(newAcc(opt)) {}
  Acc(const Acc&) = delete;
  Acc& operator=(const Acc&) = delete;
  Acc& Add(const Event& ev) {
    acc_.Add(ev);
    return *this;
  }
  Acc& Add(std::initializer_list<E> evs) {
    for (const E& e : evs) acc_.Add(e);
    return *this;
  }
  // The summary so far of an open trash fight that began at kT0.
  summary::Summary Snap();

 private:
  summary::Accumulator newAcc(summary::Options opt);
  summary::Registry reg_;
  summary::Accumulator acc_;
};

// The summary of a whole combat log taken as one open fight: its layout
// from its header, else inferred from its first 2000 lines; every event
// observed by a registry and added to one accumulator.
summary::Summary WholeLog(std::string_view log);

// One real combat log of the shared test data and its WholeLog summary.
struct RealLog {
  std::string name;  // the file's name
  summary::Summary summary;
};

// Every real combat log of the shared test data, summarised once per test
// program and kept; empty when the folder is missing, with the reason in
// `*why`.
const std::vector<RealLog>& RealLogSummaries(std::string* why);

template <class Row>
std::string JSON(const Row& r) {
  base::JsonWriter w;
  WriteJSON(w, r);
  return w.Take();
}

}  // namespace qv::summaryfix
