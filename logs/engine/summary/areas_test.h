// Test support for the area tests of the summary: events built by hand
// with the few fields each area reads, an accumulator over a registry made
// from unit records, and the snapshot of an open trash fight.
//
//   Acc a({{"Player-1", "Aria", units::Kind::Player}});
//   a.Add(E(EventKind::AuraApplied, 1000).Src("Player-1").Dst("Player-1")
//             .Spell(17, "Shield").Aura("BUFF"));
//   Summary s = a.Snap();
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/summary/accumulator.h"

namespace qv::summary::testing {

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
  E& Power(std::string_view info, int64_t type, int64_t now, int64_t max,
           int64_t cost = 0) {
    adv().InfoGUID = T(info);
    adv().PowerType = type;
    adv().CurrentPower = now;
    adv().MaxPower = max;
    adv().PowerCost = cost;
    return *this;
  }
  operator Event() const { return e_; }  // NOLINT

 private:
  static std::string_view defaultName(EventKind k) {
    switch (k) {
      case EventKind::Damage:
        return "SPELL_DAMAGE";
      case EventKind::DamageLanded:
        return "SPELL_DAMAGE_LANDED";
      case EventKind::Heal:
        return "SPELL_HEAL";
      case EventKind::Missed:
        return "SPELL_MISSED";
      case EventKind::Energize:
        return "SPELL_ENERGIZE";
      case EventKind::AuraApplied:
        return "SPELL_AURA_APPLIED";
      case EventKind::AuraRemoved:
        return "SPELL_AURA_REMOVED";
      case EventKind::AuraRefresh:
        return "SPELL_AURA_REFRESH";
      case EventKind::AuraBroken:
        return "SPELL_AURA_BROKEN";
      case EventKind::AuraDose:
        return "SPELL_AURA_APPLIED_DOSE";
      case EventKind::CastStart:
        return "SPELL_CAST_START";
      case EventKind::CastSuccess:
        return "SPELL_CAST_SUCCESS";
      case EventKind::CastFailed:
        return "SPELL_CAST_FAILED";
      case EventKind::Interrupt:
        return "SPELL_INTERRUPT";
      case EventKind::Dispel:
        return "SPELL_DISPEL";
      case EventKind::Death:
        return "UNIT_DIED";
      default:
        return "EMOTE";
    }
  }
  // The event's own advanced block, kept for the whole test program.
  event::Advanced& adv() {
    if (!e_.Adv->OK) {
      static std::deque<event::Advanced> blocks;
      event::Advanced& a = blocks.emplace_back();
      a.OK = true;
      e_.Adv = &a;
    }
    return const_cast<event::Advanced&>(*e_.Adv);
  }

  Event e_;
};

// An accumulator started at kT0 over a registry of the given units.
class Acc {
 public:
  explicit Acc(std::vector<units::Unit> units = {},
               Options opt = DefaultOptions())
      : reg_(units::RestoreRegistry({}, units::State{std::move(units)})),
        acc_(newAcc(opt)) {}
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
  Summary Snap() {
    Fight f;
    f.Index = 1;
    f.Kind = "trash";
    f.InProgress = true;
    f.Start = kT0;
    return acc_.Snapshot("0.6.5", f);
  }

 private:
  Accumulator newAcc(Options opt) {
    opt.Registry = &reg_;
    Accumulator a = Accumulator::New(opt);
    a.Start(kT0);
    return a;
  }
  Registry reg_;
  Accumulator acc_;
};

template <class Row>
std::string JSON(const Row& r) {
  base::JsonWriter w;
  WriteJSON(w, r);
  return w.Take();
}

}  // namespace qv::summary::testing
