// Cast rows and the interrupt and dispel exchange rows of the fight
// summary.
//
// A cast row counts one caster's starts, completions and failures of one
// spell, with the time from each start to the completion it led to and
// the millisecond of every completion. At snapshot the rows of one owner's
// pets that share a name and a spell are merged into one. An exchange row
// counts one (kind, source, target, spell, extra spell) pairing:
// "interrupt" for interrupts, "dispel" for dispels and steals.
//
//   if (summary::CountsAsDispel(ev)) ...   // what the dispel rows count
//
// A failed dispel (SPELL_DISPEL_FAILED, decoded with kind `dispel`) removes
// nothing: it is not a dispel, neither here nor for the mechanics'
// `dispelled` counts, which read the dispel rows.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/records.h"

namespace qv::summary {

// Whether `ev` removed an aura: an event of kind `dispel` that is not a
// failed dispel (a name ending "_DISPEL_FAILED").
bool CountsAsDispel(const Event& ev);

// The casts of one spell by one caster (after merging); JSON keys in field
// order, `fail_reasons` left out when empty.
struct CastRow {
  std::string GUID;
  std::string Name;       // the caster's name when the row was made
  std::string OwnerGUID;  // top of the caster's owner chain, at snapshot
  int64_t SpellID = 0;
  std::string SpellName;  // on the row's first event
  int64_t Started = 0;
  int64_t Succeeded = 0;
  int64_t Failed = 0;
  std::map<std::string, int64_t> FailReasons;  // failure text to count
  int64_t CastTimeMS = 0;
  std::vector<int64_t> Sequence;  // ms of every completion
};

// One interrupt or dispel pairing; JSON keys in field order.
struct ExchangeRow {
  std::string Kind;  // "interrupt" or "dispel"
  std::string SourceGUID;
  std::string SourceName;
  std::string TargetGUID;
  std::string TargetName;
  int64_t SpellID = 0;
  std::string SpellName;
  int64_t ExtraSpellID = 0;  // the interrupted spell or the removed aura
  std::string ExtraSpellName;
  int64_t Count = 0;
};

// A cast row while the fight is open, with the caster's unmatched start.
struct castRow {
  CastRow row;
  bool pending = false;  // a cast_start waits for its completion
  base::Time pendingAt;
};

// The key of an exchange row: its kind, the source's and the target's
// unit numbers and the two spells.
struct exchangeKey {
  bool dispel = false;
  uint32_t source = 0, target = 0;
  int64_t spellID = 0, extraID = 0;
  friend bool operator==(const exchangeKey&, const exchangeKey&) = default;
};

struct exchangeKeyHash {
  size_t operator()(const exchangeKey& k) const {
    uint64_t h = (uint64_t{k.source} << 32 | k.target) * 0x9e3779b97f4a7c15ull;
    for (uint64_t v :
         {static_cast<uint64_t>(k.spellID), static_cast<uint64_t>(k.extraID), uint64_t{k.dispel}})
      h = (h ^ v) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct CastState {
  // Caster, then spell id.
  unitMap<flatMap<int64_t, castRow>> casts;
  std::unordered_map<exchangeKey, ExchangeRow, exchangeKeyHash> exchanges;
};

void WriteJSON(base::JsonWriter& w, const CastRow& row);
void WriteJSON(base::JsonWriter& w, const ExchangeRow& row);

}  // namespace qv::summary
