// Threat and taunts area of the fight summary: threat per unit and per
// (source, target) pair in slots of the fight, the sharing of a heal's
// threat among the enemies engaged lately, and the taunt rows. The model
// that prices damage and heals is `ThreatModel` / `BaseThreat` (options.h).
//
//   for (const ThreatPair& p : summary.ThreatByTarget)
//     plot(p.Name, p.TargetName, p.Series);   // integer threat per slot
//
// Threat rows come by threat descending, then GUID; pairs by threat
// descending, then source GUID followed by target GUID; taunts in the
// order they were noted.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/series.h"

namespace qv::summary {

// One unit's total threat on all targets. JSON keys in field order.
struct ThreatRow {
  std::string GUID;          // guid
  std::string Name;          // name
  double Threat = 0;         // threat, unrounded
  std::string ModelVersion;  // model_version
  bool Complete = false;     // complete
  friend bool operator==(const ThreatRow&, const ThreatRow&) = default;
};

// The threat of one source on one target. JSON keys in field order.
struct ThreatPair {
  std::string GUID;            // guid: the source
  std::string Name;            // name
  std::string TargetGUID;      // target_guid
  std::string TargetName;      // target_name
  double Threat = 0;           // threat, unrounded
  SlotSeries<int64_t> Series;  // series: rounded so its running sums are
                               // the rounded running totals
  friend bool operator==(const ThreatPair&, const ThreatPair&) = default;
};

// One taunt. JSON keys in field order; `pre_pull` written only when true.
struct Taunt {
  int64_t AtMS = 0;        // at_ms
  std::string SourceGUID;  // source_guid
  std::string SourceName;  // source_name
  std::string TargetGUID;  // target_guid
  std::string TargetName;  // target_name
  int64_t SpellID = 0;     // spell_id
  std::string SpellName;   // spell_name, as logged (may be empty)
  bool PrePull = false;    // pre_pull: known only from its aura
  friend bool operator==(const Taunt&, const Taunt&) = default;
};

// Internal state, kept by the accumulator.

struct threatPair {
  double total = 0;
  SlotSeries<double> series;  // threat per slot
};

// The area's part of the accumulator.
struct ThreatState {
  struct engagement {
    base::Time at;        // when the enemy was last engaged in damage
    bool listed = false;  // whether it is in `recent`
  };

  unitMap<double> threat;                  // unit to total threat
  unitMap<partyMap<threatPair>> threatBy;  // source, then target (by number)
  unitMap<engagement> engaged;             // enemy to its engagement
  std::vector<uint32_t> engagedIDs;        // the numbers of `engaged`, in its order
  // The engaged enemies that a heal may still find: every entry of
  // `engaged` but those dropped by a heal that came more than the window
  // after them. A heal earlier than `droppedBy` scans `engaged` whole.
  std::vector<std::pair<uint32_t, engagement*>> recent;
  base::Time droppedBy;
  std::vector<uint32_t> scratch;  // reused by each heal

  std::vector<Taunt> taunts;  // in the order noted
  // (source GUID "\n" target GUID) to the millisecond of the last taunt
  // cast between them.
  base::StringMap<int64_t> tauntCasts;

  // Notes that `guid` (an enemy) was engaged in damage at `t`.
  void engage(const unitRef& guid, base::Time t);
};

// Whether `spell` is one of the nine taunt spells.
bool isTauntSpell(int64_t spell);

// The float series rounded so that each running sum of the result is the
// running sum of `series` rounded to the nearest integer (halves away from
// zero); same length as `series`.
std::vector<int64_t> reconcileSeries(const std::vector<double>& series);
// The same over a series kept from its first slot: the leading slots are
// zero in both.
SlotSeries<int64_t> reconcileSeries(const SlotSeries<double>& series);

void WriteJSON(base::JsonWriter& w, const ThreatRow& row);
void WriteJSON(base::JsonWriter& w, const ThreatPair& row);
void WriteJSON(base::JsonWriter& w, const Taunt& row);

}  // namespace qv::summary
