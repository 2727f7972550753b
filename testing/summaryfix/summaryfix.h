// Test support (never linked into the program) for the tests of the fight
// summary's areas: events built by hand with the few fields each area
// reads, an accumulator over a registry made from unit records, and the
// snapshot of an open trash fight.
//
//   using namespace qv::summaryfix;
//   Acc a({{"Player-1", "Aria", units::Kind::Player}});
//   a.Add(E(EventKind::AuraApplied, 1000).Src("Player-1").Dst("Player-1")
//             .Spell(17, "Shield").Aura("BUFF"));
//   Summary s = a.Snap();
//
// May use: event, layout, lexer, reallogs, summary.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/summary/accumulator.h"

namespace qv::summaryfix {

using summary::Event;
using summary::EventKind;

inline const base::Time kT0 = base::Time::FromUnix(1700000000);

inline event::Text T(std::string_view s) { return event::Text::Static(s); }

// An event at `ms` milliseconds after kT0; the name defaults to one of the
// kind's usual names.
class E {
 public:
  E(EventKind kind, int64_t ms, std::string_view name = {}) {
    e_.Kind = kind;
    e_.Time = kT0.Add(std::chrono::milliseconds(ms));
    e_.Name = T(name.empty() ? defaultName(kind) : name);
  }
  E& Src(std::string_view guid) {
    e_.Source.GUID = T(guid);
    return *this;
  }
  E& Dst(std::string_view guid) {
    e_.Dest.GUID = T(guid);
    return *this;
  }
  E& Spell(int64_t id, std::string_view name = {}, int64_t school = 0) {
    e_.Spell = {id, T(name), school};
    return *this;
  }
  E& Extra(int64_t id, std::string_view name = {}) {
    e_.ExtraSpell = {id, T(name), 0};
    return *this;
  }
  E& Aura(std::string_view type) {
    e_.AuraType = T(type);
    return *this;
  }
  E& Stacks(int64_t n) {
    e_.Stacks = {n, true};
    return *this;
  }
  E& Failed(std::string_view why) {
    e_.FailedType = T(why);
    return *this;
  }
  E& Amount(int64_t v) {
    e_.Amount = {v, true};
    return *this;
  }
  E& Overkill(int64_t v) {
    e_.Overkill = {v, true};
    return *this;
  }
  E& Overheal(int64_t v) {
    e_.Overheal = {v, true};
    return *this;
  }
  E& Absorbed(int64_t v) {
    e_.Absorbed = {v, true};
    return *this;
  }
  E& Miss(std::string_view type) {
    e_.MissType = T(type);
    return *this;
  }
  E& Energize(int64_t powerType, int64_t amount, int64_t over, int64_t max) {
    e_.PowerType = {powerType, true};
    e_.Amount = {amount, true};
    e_.OverEnergize = {over, true};
    e_.MaxPower = {max, true};
    return *this;
  }
  // An advanced block describing `info`.
  E& Health(std::string_view info, int64_t hp, int64_t maxHP) {
    adv().InfoGUID = T(info);
    adv().CurrentHP = hp;
    adv().MaxHP = maxHP;
    return *this;
  }
  E& Power(std::string_view info, int64_t type, int64_t now, int64_t max, int64_t cost = 0) {
    adv().InfoGUID = T(info);
    adv().PowerType = type;
    adv().CurrentPower = now;
    adv().MaxPower = max;
    adv().PowerCost = cost;
    return *this;
  }
  operator Event() const { return e_; }  // NOLINT

 private:
  static std::string_view defaultName(EventKind k);
  // The event's own advanced block, kept for the whole test program.
  event::Advanced& adv();

  Event e_;
  event::Advanced* adv_ = nullptr;  // the block e_.Adv points at, once made
};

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
