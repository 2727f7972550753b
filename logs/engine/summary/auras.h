// Auras, casts, interrupts, dispels and resources areas of the fight
// summary: aura tracks here, cast and exchange rows in casts.h, resource
// tracks in resources.h.
//
// An aura track follows one aura (spell) on one unit: it opens on an
// application, a refresh or a dose and closes on a removal or a break;
// each stretch with one stack count is a segment. A dose closes the open
// segment and opens one with the new count; a dose on a closed track opens
// it first, so it leaves a zero-length segment with the stacks last held
// (1 when none) before the open one. A track still open at a snapshot is
// reported with a last segment up to the fight's latest event.
//
// Tracks are indexed by target as well, so a death reads only the dead
// unit's tracks.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/summary/casts.h"
#include "logs/engine/summary/guidmap.h"
#include "logs/engine/summary/resources.h"
#include "logs/engine/summary/texts.h"

namespace qv::summary {

// One stretch during which an aura was up with one stack count; ms since
// the fight's start. `source_guid` is left out when empty. The source is a
// view into the summary's texts (`Summary::Texts`): valid while the
// summary, or a copy of it, lives.
struct Segment {
  int64_t StartMS = 0;
  int64_t EndMS = 0;
  int64_t Stacks = 0;
  std::string_view SourceGUID;  // of the event that opened the segment
  friend bool operator==(const Segment&, const Segment&) = default;
};

// One aura on one unit over the fight; JSON keys in field order, `school`
// left out when 0 and `seeded` when false.
struct AuraTrack {
  std::string TargetGUID;
  std::string TargetName;  // when the track was made
  int64_t SpellID = 0;
  int64_t School = 0;
  std::string Name;  // never empty in a row ("Spell #%d" at worst)
  std::string Type;  // "BUFF" or "DEBUFF", as logged
  int64_t Applications = 0;
  int64_t MaxStacks = 0;
  int64_t UptimeMS = 0;
  std::vector<Segment> Segments;
  std::vector<std::string> Appliers;  // valid source GUIDs, byte order
  bool Seeded = false;                // reported on the unit by a COMBATANT_INFO line
};

// A closed segment while the fight is open; the source is a view into the
// accumulator's text pool.
struct segment {
  int64_t startMS = 0;
  int64_t endMS = 0;
  int64_t stacks = 0;
  std::string_view source;
};

// One aura on one unit while the fight is open. Its views are of the
// accumulator's texts (unit numbers' texts and its text pool).
struct auraTrack {
  std::string_view targetGUID;
  std::string targetName;
  int64_t spellID = 0;
  int64_t school = 0;
  std::string name;  // empty until an aura event names it
  std::string type;  // "BUFF" or "DEBUFF", as logged
  bool seeded = false;
  std::vector<std::string_view> appliers;  // pooled texts, each once, in the order first noted
  std::string_view lastApplier;            // the one noted last
  // The open segment, when `open`; `openStacks` keeps its value after the
  // segment closes.
  bool open = false;
  base::Time openAt;
  int64_t openMS = 0;  // ms of openAt
  int64_t openStacks = 0;
  std::string_view openSource;  // a view into the accumulator's text pool
  int64_t applications = 0;
  int64_t maxStacks = 0;
  int64_t uptimeMS = 0;
  std::vector<segment> segments;
};

// The areas' part of the accumulator. Not copyable (the index points into
// `tracks`); moving keeps every pointer and view valid.
struct AuraState {
  AuraState() = default;
  AuraState(AuraState&&) = default;
  AuraState& operator=(AuraState&&) = default;

  using byTargetMap = flatMap<int64_t, auraTrack*>;

  // The track of (target, spell), or null.
  auraTrack* find(const unitRef& target, int64_t spellID) {
    byTargetMap* m = byTarget.find(target.id);
    if (m == nullptr) return nullptr;
    auraTrack** t = m->find(spellID);
    return t == nullptr ? nullptr : *t;
  }
  // Stores a new track of `target` (whose track of t.spellID must not
  // exist yet) and indexes it.
  auraTrack& insert(const unitRef& target, auraTrack t) {
    auraTrack& made = tracks.emplace_back(std::move(t));
    byTarget.at(target)[made.spellID] = &made;
    return made;
  }

  std::deque<auraTrack> tracks;   // in the order made (they never move)
  unitMap<byTargetMap> byTarget;  // target, then spell id

  CastState casts;
  // Unit GUID, then its tracks (one per power type, usually one or two).
  unitMap<std::vector<resourceTrack>> resources;
};

// The name of a spell for a row that has none: the latest name the fight
// gave the spell, else "Spell #" and its id.
std::string spellNameOf(const std::unordered_map<int64_t, std::string>& names, int64_t spellID);

void WriteJSON(base::JsonWriter& w, const Segment& row);
void WriteJSON(base::JsonWriter& w, const AuraTrack& row);

}  // namespace qv::summary
