// Boss health of an encounter, from advanced logging: how much health the
// boss had left at a wipe.
//
//   fight::BossWatch watch("Broodtwister Ovi'nax");
//   for (const event::Event& ev : encounterEvents) watch.Observe(ev);
//   double pct = watch.Pct(kill);   // 0 for a kill, -1 when it cannot be told
//
// The watch keeps the latest health of every enemy creature that an
// advanced block describes, and whether its name matches the encounter's
// name (`BossNameMatches`). `Pct` weighs the matching creatures (all of
// them when none matches), leaving out those under half the largest
// maximum health. A player healing a creature outside the group (a fight
// where the boss is to be healed) makes the wipe's health unknown.
//
// May use: base, event, units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "logs/engine/event/event.h"

namespace qv::fight {

class BossWatch {
 public:
  BossWatch() = default;
  explicit BossWatch(std::string name) : name_(std::move(name)) {}

  // Follows one event of the encounter. Does nothing when the name is empty.
  void Observe(const event::Event& ev);
  // 0 for a kill; otherwise -1 when a creature outside the group was
  // healed or no health was seen, else the weighed health left in percent
  // (not clamped). Sums are exact whatever the logged values.
  double Pct(bool kill) const;
  // Whether any creature's health was seen.
  bool Seen() const { return !units_.empty(); }
  const std::string& name() const { return name_; }

 private:
  struct bossUnit {
    int64_t hp = 0;
    int64_t maxHP = 0;
    bool named = false;
    std::string nameSeen;  // the name `named` was computed for
  };
  std::string name_;
  base::StringMap<bossUnit> units_;
  base::AddressCache<bossUnit> cache_;  // recent lookups in units_
  bool healed_ = false;
};

// Whether a unit's name names the encounter: equal names, or a word of each
// (lower-cased, split at every character but a-z and the apostrophe, words
// of 4 bytes or more that are not stop words such as "lord" or "high")
// that are equal, or of 6 bytes or more and one edit apart.
bool BossNameMatches(std::string_view encounter, std::string_view unit);

// The words of a name as `BossNameMatches` compares them.
std::vector<std::string> NameWords(std::string_view name);

// Two words equal, or both of 6 bytes or more and one substitution,
// insertion or deletion apart.
bool SameWord(std::string_view a, std::string_view b);

}  // namespace qv::fight
