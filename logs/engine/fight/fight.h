// One encounter or trash fight, as the segmenter cuts it, and its JSON.
//
//   fight::Fight f = *closed;
//   f.Index, f.Name, f.StartOffset, f.EndOffset   // what an upload needs
//   std::string json = fight::ToJSON(f);
//
// Line numbers and offsets are those of the events (the lexer's): the
// fight's lines are the bytes from `StartOffset` up to `EndOffset`, which is
// where the line numbered `EndLine` begins — the line after the fight's
// last line once the fight is closed.
//
// May use: base, event, units.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace qv::fight {

// Kinds of fights.
inline constexpr std::string_view KindEncounter = "encounter";
inline constexpr std::string_view KindTrash = "trash";

// The first sighting of a raid-marked unit in a fight. JSON: guid, name,
// flag, time.
struct Marker {
  std::string GUID;
  std::string Name;   // its name on that event
  uint32_t Flag = 0;  // its raid-target flags word on that event
  base::Time Time;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// JSON keys in field order; encounter_id, difficulty, size, zone_id, zone,
// markers and boss_health_pct are left out when 0 or empty.
struct Fight {
  int64_t Index = 0;  // 1, 2, 3... in closing order; an open fight already
                      // carries the number it will get
  std::string Kind;   // KindEncounter or KindTrash
  int64_t EncounterID = 0;
  std::string Name;  // the encounter's name, or "Trash"
  int64_t Difficulty = 0;
  int64_t Size = 0;
  bool Kill = false;
  bool InProgress = false;
  int64_t ZoneID = 0;  // the zone current when the fight opened
  std::string Zone;
  base::Time Start;  // time of the first event
  base::Time End;    // latest event time seen
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  int64_t StartOffset = 0;
  int64_t EndOffset = 0;
  std::vector<std::string> Players;  // sorted GUIDs
  std::vector<std::string> Group;    // sorted GUIDs
  std::vector<Marker> Markers;       // sorted by GUID
  int64_t MobDeaths = 0;
  int64_t GroupKills = 0;
  int64_t Deaths = 0;
  int64_t GroupDeaths = 0;
  // Encounters: boss health left in percent, 0 for a kill, -1 when it
  // cannot be told. 0 for trash.
  double BossHealthPct = 0;

  bool IsEncounter() const { return Kind == KindEncounter; }
  // End minus Start, or 0 when End is before Start.
  base::Duration Duration() const;
  friend bool operator==(const Fight&, const Fight&) = default;
};

void WriteJSON(base::JsonWriter& w, const Marker& m);
void WriteJSON(base::JsonWriter& w, const Fight& f);
std::string ToJSON(const Fight& f);

// Reads the JSON form of a `Fight`. Fails with "fight: ..." naming the
// field that is wrong.
base::Result<Fight> ReadFight(const nlohmann::json& j);

}  // namespace qv::fight
