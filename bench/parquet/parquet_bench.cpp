// Benchmark of the events file: Marshal of a fight of 500,000 realistic
// events (a raid's players, pets and creatures, spell, periodic and swing
// damage, heals, auras, casts and energizes, two in five lines with the
// advanced block), as the pipeline runs it when a fight closes. Prints
// rows/s on one core, the file size and the memory Marshal takes beyond
// the events. Asserts nothing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "base/format.h"
#include "logs/engine/event/store.h"
#include "logs/engine/parquet/parquet.h"

namespace {

using qv::event::Event;
using qv::event::Kind;
using qv::event::Text;

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Fight {
  std::shared_ptr<qv::event::Store> store = qv::event::Store::New();
  std::vector<std::unique_ptr<qv::event::Advanced>> advs;
  std::vector<Event> events;
};

std::unique_ptr<Fight> makeFight(size_t n) {
  auto f = std::make_unique<Fight>();
  std::mt19937_64 rng(1);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  std::vector<Text> players, playerNames, creatures, creatureNames, spells;
  for (int i = 0; i < 25; ++i) {
    players.push_back(f->store->Intern(qv::base::Sprintf("Player-3676-0A%06X", 0x1B2C3D + i)));
    playerNames.push_back(f->store->Intern(qv::base::Sprintf("Player%d-Silvermoon-EU", i)));
  }
  for (int i = 0; i < 300; ++i) {
    creatures.push_back(f->store->Intern(
        qv::base::Sprintf("Creature-0-3767-2549-15014-%d-0000%06X", 208000 + i % 40, i)));
    creatureNames.push_back(f->store->Intern(qv::base::Sprintf("Creature %d", i % 40)));
  }
  for (int i = 0; i < 250; ++i) spells.push_back(f->store->Intern(qv::base::Sprintf("Spell %d", i)));
  const Text names[] = {f->store->Intern("SPELL_DAMAGE"), f->store->Intern("SPELL_PERIODIC_DAMAGE"),
                        f->store->Intern("SWING_DAMAGE_LANDED"), f->store->Intern("SPELL_HEAL"),
                        f->store->Intern("SPELL_AURA_APPLIED"), f->store->Intern("SPELL_CAST_SUCCESS"),
                        f->store->Intern("SPELL_ENERGIZE")};
  const Kind kinds[] = {Kind::Damage, Kind::Damage, Kind::DamageLanded, Kind::Heal,
                        Kind::AuraApplied, Kind::CastSuccess, Kind::Energize};
  const Text buff = f->store->Intern("BUFF");
  auto base = qv::base::Time::FromCivil(2024, 7, 28, 20, 0, 0, 0);
  int64_t offset = 0;
  f->events.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Event e;
    e.Time = base.Add(std::chrono::microseconds(i * 1200 + pick(900)));
    e.Line = static_cast<int64_t>(i + 1);
    e.Offset = offset;
    offset += 150 + static_cast<int64_t>(pick(300));
    size_t k = pick(7);
    e.Name = names[k];
    e.Kind = kinds[k];
    bool fromPlayer = pick(3) != 0;
    size_t p = pick(players.size()), c = pick(creatures.size());
    e.Source = fromPlayer ? qv::event::Unit{players[p], playerNames[p], 0x514, 0}
                          : qv::event::Unit{creatures[c], creatureNames[c], 0xA48, 0};
    e.Dest = fromPlayer ? qv::event::Unit{creatures[c], creatureNames[c], 0xA48, 0}
                        : qv::event::Unit{players[p], playerNames[p], 0x514, 0};
    size_t s = pick(spells.size());
    e.Spell = {static_cast<int64_t>(400000 + s), spells[s], int64_t{1} << pick(7)};
    if (e.Kind == Kind::Damage || e.Kind == Kind::DamageLanded || e.Kind == Kind::Heal) {
      e.Amount = {static_cast<int64_t>(pick(400000)), true};
      e.BaseAmount = {e.Amount.V, true};
      e.Overkill = {-1, true};
      e.School = {e.Spell.School, true};
      e.Resisted = {0, true};
      e.Blocked = {0, true};
      e.Absorbed = {static_cast<int64_t>(pick(10) == 0 ? pick(50000) : 0), true};
      e.Critical = {pick(4) == 0, true};
      e.Glancing = {false, true};
      e.Crushing = {false, true};
    } else if (e.Kind == Kind::AuraApplied) {
      e.AuraType = buff;
    } else if (e.Kind == Kind::Energize) {
      e.Amount = {static_cast<int64_t>(pick(50)), true};
      e.PowerType = {3, true};
      e.MaxPower = {100, true};
      e.OverEnergize = {0, true};
    }
    if (pick(5) < 2) {
      auto a = std::make_unique<qv::event::Advanced>();
      a->OK = true;
      a->InfoGUID = e.Source.GUID;
      a->OwnerGUID = f->store->Intern("0000000000000000");
      a->CurrentHP = static_cast<int64_t>(pick(900000));
      a->MaxHP = 900000;
      a->AttackPower = 12000;
      a->SpellPower = 45000;
      a->Armor = 30000;
      a->PowerType = 0;
      a->CurrentPower = static_cast<int64_t>(pick(250000));
      a->MaxPower = 250000;
      a->PositionX = -2000.0 + static_cast<double>(pick(40000)) / 100.0;
      a->PositionY = 1000.0 + static_cast<double>(pick(40000)) / 100.0;
      a->UIMapID = 2166;
      a->Facing = static_cast<double>(pick(62832)) / 10000.0;
      a->Level = 80;
      e.Adv = a.get();
      f->advs.push_back(std::move(a));
    }
    f->events.push_back(e);
  }
  return f;
}

}  // namespace

int main() {
  const size_t n = 500000;
  const long before = peakKiB();
  std::unique_ptr<Fight> fight = makeFight(n);
  const long withEvents = peakKiB();

  size_t bytes = 0;
  double best = 1e9;
  long marshalPeak = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    qv::base::Result<std::string> file = qv::parquet::Marshal(fight->events);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!file) {
      std::printf("marshal failed: %s\n", file.error().Message().c_str());
      return 1;
    }
    if (run == 0) marshalPeak = peakKiB();
    bytes = file->size();
    best = std::min(best, secs);
  }
  std::printf("events:            %zu (built with %.1f MiB of memory)\n", n,
              static_cast<double>(withEvents - before) / 1024);
  std::printf("marshal:           %.3f s best of 5, %.2f million rows/s\n", best,
              static_cast<double>(n) / best / 1e6);
  std::printf("file:              %.2f MiB (%.1f bytes a row)\n",
              static_cast<double>(bytes) / (1 << 20), static_cast<double>(bytes) / n);
  std::printf("memory of marshal: %.1f MiB at peak beyond the events (%.1fx the file)\n",
              static_cast<double>(marshalPeak - withEvents) / 1024,
              static_cast<double>(marshalPeak - withEvents) * 1024 / static_cast<double>(bytes));
  return 0;
}
