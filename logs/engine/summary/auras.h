// Auras, casts, interrupts, dispels and resources area of the fight
// summary.
//
// Only the aura track is laid down here, because the frame seeds tracks
// from COMBATANT_INFO auras. The rest is not built yet: the rows are empty
// records, the steps do nothing and the lists are written as [].
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "base/time.h"

namespace qv::summary {

struct AuraTrack {};
struct CastRow {};
struct ExchangeRow {};
struct ResourceTrack {};

// One aura on one unit while the fight is open.
struct auraTrack {
  std::string targetGUID;
  std::string targetName;
  int64_t spellID = 0;
  int64_t school = 0;
  std::string name;  // empty until an aura event names it
  std::string type;  // "BUFF" or "DEBUFF", as logged
  bool seeded = false;
  std::set<std::string> appliers;
  // The open segment, when `open`.
  bool open = false;
  base::Time openAt;
  int64_t openStacks = 0;
  std::string openSource;
};

// The key of an aura track: target GUID and spell id.
struct auraKey {
  std::string target;
  int64_t spellID = 0;
  friend bool operator==(const auraKey&, const auraKey&) = default;
};

struct auraKeyHash {
  size_t operator()(const auraKey& k) const {
    return std::hash<std::string>()(k.target) ^
           (std::hash<int64_t>()(k.spellID) * 0x9e3779b97f4a7c15ull);
  }
};

// The area's part of the accumulator.
struct AuraState {
  std::unordered_map<auraKey, auraTrack, auraKeyHash> auras;
};

void WriteJSON(base::JsonWriter& w, const AuraTrack& row);
void WriteJSON(base::JsonWriter& w, const CastRow& row);
void WriteJSON(base::JsonWriter& w, const ExchangeRow& row);
void WriteJSON(base::JsonWriter& w, const ResourceTrack& row);

}  // namespace qv::summary
