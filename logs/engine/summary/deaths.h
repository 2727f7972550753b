// Deaths area of the fight summary: one row for every death of a player
// with the killing blow, the recap of the last hits, the heals of the
// run-up, the auras still held and those lost shortly before.
// A death line that marks the unit unconscious (Feign Death) is no death.
//
// Every unit that takes damage or healing keeps its newest hits and heals
// in two bounded rings (`DeathWindow` and `DeathHealWindow` entries); a
// player's death copies what lies in the recap window and empties both,
// so a second death after a resurrection recaps only what came after the
// first. Blame (a sourceless hit of a spell the victim cast, or a
// self-inflicted hit of a spell a creature cast) and the names of unnamed
// auras are worked out when rows are built, against everything the fight
// has seen up to that moment; the recorded deaths never change.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/texts.h"

namespace qv::summary {

// One hit of a death recap. The last four fields are left out when 0.
struct DamageRef {
  int64_t AtMS = 0;
  std::string SourceGUID;
  std::string SourceName;
  int64_t SpellID = 0;  // -1 for environmental damage
  std::string SpellName;
  int64_t Amount = 0;
  int64_t Overkill = 0;
  int64_t Absorbed = 0;
  int64_t HPAfter = 0;  // the victim's health after the hit
  int64_t MaxHP = 0;
  friend bool operator==(const DamageRef&, const DamageRef&) = default;
};

// One heal in the run-up to a death; as DamageRef with `overheal`.
struct HealRef {
  int64_t AtMS = 0;
  std::string SourceGUID;
  std::string SourceName;
  int64_t SpellID = 0;
  std::string SpellName;
  int64_t Amount = 0;
  int64_t Overheal = 0;
  int64_t Absorbed = 0;
  int64_t HPAfter = 0;
  int64_t MaxHP = 0;
  friend bool operator==(const HealRef&, const HealRef&) = default;
};

// One aura held or lost at a death. `source_guid` and `type` are left out
// when empty, `stacks` when 0.
struct AuraRef {
  int64_t SpellID = 0;
  std::string Name;
  std::string SourceGUID;
  std::string Type;
  int64_t AtMS = 0;  // held: its segment's start; lost: its end
  int64_t Stacks = 0;
  friend bool operator==(const AuraRef&, const AuraRef&) = default;
};

// One row of the deaths list. `class` is left out when empty,
// `killing_blow` when there is none; `release_ms` is never set.
struct Death {
  std::string GUID;
  std::string Name;
  std::string Class;
  int64_t AtMS = 0;
  std::optional<DamageRef> KillingBlow;
  std::vector<DamageRef> Last;
  std::vector<HealRef> Heals;
  std::vector<AuraRef> AurasHeld;
  std::vector<AuraRef> AurasLost;
  int64_t ReleaseMS = 0;
};

// The newest entries of a bounded list, oldest first; a push beyond the
// bound drops the oldest.
template <class T>
class Ring {
 public:
  void Push(T v, size_t bound) {
    if (items_.size() < bound) {
      items_.push_back(std::move(v));
      return;
    }
    if (items_.empty()) return;
    items_[head_] = std::move(v);
    head_ = (head_ + 1) % items_.size();
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Entry i, 0 being the oldest.
  T& at(size_t i) { return items_[(head_ + i) % items_.size()]; }
  const T& at(size_t i) const { return items_[(head_ + i) % items_.size()]; }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<T> items_;
  size_t head_ = 0;  // the oldest entry once the ring is full
};

// A recap entry while it waits in a ring: texts are views of the
// accumulator's texts (the source's number's text, pooled names). `over`
// is the overkill of a hit, the overheal of a heal.
struct recapEntry {
  int64_t atMS = 0;
  std::string_view source;
  std::string_view sourceName;
  int64_t spellID = 0;
  std::string_view spellName;
  int64_t amount = 0;
  int64_t over = 0;
  int64_t absorbed = 0;
  int64_t hpAfter = 0;
  int64_t maxHP = 0;
};

// A death as recorded, before blame and naming; its recap entries keep
// their views into the area's pool.
struct deathRecord {
  std::string guid;
  std::string name;
  std::string cls;
  int64_t atMS = 0;
  bool hasBlow = false;
  recapEntry blow;
  std::vector<recapEntry> last;
  std::vector<recapEntry> heals;
  std::vector<AuraRef> held;
  std::vector<AuraRef> lost;
};

// The area's part of the accumulator. Spell names are the accumulator's
// pooled copies, keyed by their address (equal names, one copy).
struct DeathState {
  unitMap<Ring<recapEntry>> recent;               // newest hits per unit
  unitMap<Ring<recapEntry>> recentHeals;          // newest heals per unit
  unitMap<flatMap<uintptr_t, bool>> playerCasts;  // spell names each player cast
  flatMap<uintptr_t, uint32_t> creatureCasts;     // spell name to the last creature's number
  std::vector<deathRecord> deaths;                // stream order
  std::vector<std::string_view> names;            // by unit number: see recapName
};

void WriteJSON(base::JsonWriter& w, const DamageRef& row);
void WriteJSON(base::JsonWriter& w, const HealRef& row);
void WriteJSON(base::JsonWriter& w, const AuraRef& row);
void WriteJSON(base::JsonWriter& w, const Death& row);

}  // namespace qv::summary
