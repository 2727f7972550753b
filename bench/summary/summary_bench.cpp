// Figures of the fight summary accumulator: events taken per second by
// `Add` over a long synthetic fight (melee swings with their landed events,
// spells, heals, auras, advanced blocks), and the cost of one `Snapshot`
// as the fight grows, which must follow the tallies, not the events.
//
//   build/release/bench/summary/summary_bench [events]
//
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "logs/engine/summary/accumulator.h"

namespace {

using namespace qv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

event::Text T(const std::string& s) { return event::Text::Static(s); }

// A pool of `n` events among 20 players and 8 enemies; the run replays it
// with rising times (50 events per second of log time), so that the figure
// is the accumulator's and not the memory's.
std::vector<summary::Event> makeFight(size_t n, std::deque<event::Advanced>* adv) {
  std::vector<event::Text> players, enemies;
  for (int i = 0; i < 20; i++) players.push_back(T("Player-1-" + std::to_string(i)));
  for (int i = 0; i < 8; i++) enemies.push_back(T("Creature-0-1-2-3-" + std::to_string(i)));
  for (int i = 0; i < 28; i++) {
    event::Advanced& a = adv->emplace_back();
    a.OK = true;
    a.InfoGUID = i < 20 ? players[i] : enemies[i - 20];
    a.Level = 70;
  }
  const event::Text swing = T("SWING_DAMAGE"), landed = T("SWING_DAMAGE_LANDED"),
                    spell = T("SPELL_DAMAGE"), heal = T("SPELL_HEAL"),
                    aura = T("SPELL_AURA_APPLIED"), fireball = T("Fireball");
  base::Time t0 = base::Time::FromUnix(1700000000);
  std::vector<summary::Event> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    summary::Event e;
    size_t p = i % players.size(), m = i % enemies.size();
    e.Source.GUID = players[p];
    e.Dest.GUID = enemies[m];
    e.Amount = {int64_t(1000 + i % 977), true};
    switch (i % 6) {
      case 0:
        e.Name = swing;
        e.Kind = event::Kind::Damage;
        break;
      case 1:
        e.Name = landed;
        e.Kind = event::Kind::DamageLanded;
        e.Source.GUID = players[(i - 1) % players.size()];
        e.Dest.GUID = enemies[(i - 1) % enemies.size()];
        break;
      case 2:
      case 3:
        e.Name = spell;
        e.Kind = event::Kind::Damage;
        e.Spell = {133 + int64_t(i % 40), fireball, 4};
        e.Adv = &(*adv)[p];
        break;
      case 4:
        e.Name = heal;
        e.Kind = event::Kind::Heal;
        e.Dest.GUID = players[(p + 3) % players.size()];
        e.Spell = {2061, T("Flash Heal"), 2};
        e.Adv = &(*adv)[p];
        break;
      default:
        e.Name = aura;
        e.Kind = event::Kind::AuraApplied;
        e.Spell = {17, T("Power Word: Shield"), 2};
        break;
    }
    e.Time = t0;
    out.push_back(e);
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
  std::deque<event::Advanced> adv;
  std::vector<summary::Event> pool = makeFight(6 * 1024, &adv);
  const base::Time t0 = pool.front().Time;

  std::vector<base::Time> times(n);
  for (size_t i = 0; i < n; i++) times[i] = t0.Add(std::chrono::milliseconds(i * 20));

  summary::Fight fight;
  fight.Index = 1;
  fight.Kind = "encounter";
  fight.InProgress = true;
  fight.Start = t0;

  summary::Accumulator acc = summary::Accumulator::New(summary::DefaultOptions());
  acc.Start(fight.Start);
  std::printf("summary: %zu events\n", n);
  // Snapshots at a tenth, half and all of the fight show how their cost grows.
  size_t marks[] = {n / 10, n / 2, n};
  Clock::duration addTime{};
  size_t done = 0;
  for (size_t mark : marks) {
    auto a = Clock::now();
    for (; done < mark; done++) {
      summary::Event& e = pool[done % pool.size()];
      e.Time = times[done];
      acc.Add(e);
    }
    addTime += Clock::now() - a;
    const int reps = 50;
    size_t bytes = 0;
    auto s = Clock::now();
    for (int r = 0; r < reps; r++) bytes = summary::ToJSON(acc.Snapshot("0.6.5", fight)).size();
    double per = seconds(Clock::now() - s) / reps;
    std::printf("  snapshot after %9zu events: %10.1f us, %zu JSON bytes\n", done,
                per * 1e6, bytes);
  }
  double add = seconds(addTime);
  std::printf("  add: %.1f M events/s (%.1f ns/event)\n", n / add / 1e6, add / n * 1e9);
  return 0;
}
