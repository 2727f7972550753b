// Defaults of the accumulator's settings and the built-in threat model.
#include "logs/engine/summary/options.h"

#include <chrono>

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

// `T{}` is zero for a count and for a duration alike, so one template serves both. A negative
// setting is replaced as well: a `Bucket` of -5 ms becomes 1 s, while 1 ms is kept.
template <class T>
void orDefault(T* v, T def) {
  if (*v <= T{}) *v = def;
}

}  // namespace

bool BaseThreat::Complete() const { return !Modifiers.empty(); }

double BaseThreat::Damage(const Event& ev) const {
  auto it = Modifiers.find(ev.Spell.ID);
  double mod = it == Modifiers.end() ? 1 : it->second;
  return static_cast<double>(ev.Effective()) * mod;
}

double BaseThreat::Healing(const Event& ev) const {
  auto it = Modifiers.find(ev.Spell.ID);
  double mod = it == Modifiers.end() ? 1 : it->second;
  // A coefficient of 0 cannot switch healing threat off. An effective heal of 1000 with no
  // modifier makes 500, and with a modifier of 3 it makes 1500.
  double coef = HealingCoefficient == 0 ? 0.5 : HealingCoefficient;
  return static_cast<double>(ev.Effective()) * coef * mod;
}

std::string BaseThreat::Version() const { return "base-1"; }

Options DefaultOptions() {
  Options o;
  o.Bucket = 1s;
  o.ActiveGap = 1500ms;
  o.DeathHealWindow = 40;
  o.DeathWindow = 10;
  o.DeathRecapWindow = 20s;
  o.DeathAuraWindow = 10s;
  o.EngagedWindow = 10s;
  return o;
}

Options withDefaults(Options opt) {
  const Options d = DefaultOptions();
  orDefault(&opt.Bucket, d.Bucket);
  orDefault(&opt.ActiveGap, d.ActiveGap);
  orDefault(&opt.DeathHealWindow, d.DeathHealWindow);
  orDefault(&opt.DeathWindow, d.DeathWindow);
  orDefault(&opt.DeathRecapWindow, d.DeathRecapWindow);
  orDefault(&opt.DeathAuraWindow, d.DeathAuraWindow);
  orDefault(&opt.EngagedWindow, d.EngagedWindow);
  // Callers can use `Threat` without a null check after this. Each call that finds it unset makes
  // a model of its own.
  if (!opt.Threat) opt.Threat = std::make_shared<BaseThreat>();
  return opt;
}

}  // namespace qv::summary
