// Encounter mechanics tables: for each boss encounter, which of the boss's
// spells the raid is judged on (hits to avoid, hits nobody can avoid, casts
// to interrupt, debuffs to dispel), plus named phases with their start
// triggers and downtime windows.
//
// The tables are built into the program (see embedded.h) and handed out by
// encounter ID:
//
//   std::optional<mechanics::Table> table = mechanics::Load(fight.EncounterID);
//   if (table) {
//     if (const mechanics::Mechanic* m = table->Lookup(ev.SpellID)) ...
//   }
//
// Tables are plain values: every `Load` decodes its file again, so each
// caller owns its copy.
//
// May use: base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::mechanics {

// The kinds of a mechanic, compared exactly (case included).
inline constexpr std::string_view KindAvoidable = "avoidable";
inline constexpr std::string_view KindUnavoidable = "unavoidable";
inline constexpr std::string_view KindInterrupt = "interrupt";
inline constexpr std::string_view KindDispel = "dispel";

// The events that fire a spell trigger.
inline constexpr std::string_view OnCastStart = "cast_start";
inline constexpr std::string_view OnCastSuccess = "cast_success";
inline constexpr std::string_view OnAuraApplied = "aura_applied";
inline constexpr std::string_view OnAuraRemoved = "aura_removed";

// One spell of the encounter that the raid is judged on.
struct Mechanic {
  int64_t SpellID = 0;  // positive, unique within its table
  std::string Name;     // the spell's name as the site shows it
  std::string Kind;     // one of the Kind* values above
  std::string Note;     // one or two sentences for players; may be empty
  // Spells whose damage and healing belong to this mechanic (for interrupt
  // and dispel rows); may be empty.
  std::vector<int64_t> Effects;
  std::string Role;  // the role whose job it is to take the hit ("tank")

  // `Effects` when it is not empty, else the mechanic's own spell alone.
  std::vector<int64_t> EffectIDs() const;

  friend bool operator==(const Mechanic&, const Mechanic&) = default;
};

// A trigger: a spell trigger when SpellID > 0 (fired by the event `On`),
// else a health trigger (the boss at or below HealthPct percent).
struct PhaseStart {
  int64_t SpellID = 0;
  std::string On;
  double HealthPct = 0;

  friend bool operator==(const PhaseStart&, const PhaseStart&) = default;
};

struct Phase {
  std::string Name;  // non-empty, such as "Phase 2"
  PhaseStart Starts;

  friend bool operator==(const Phase&, const Phase&) = default;
};

// A window during which players are expected to stop attacking. Kept and
// validated; nothing evaluates it yet.
struct Downtime {
  PhaseStart Trigger;
  int64_t DurationMS = 0;  // positive
  std::string Note;

  friend bool operator==(const Downtime&, const Downtime&) = default;
};

// One encounter's table; every list keeps the file's order.
struct Table {
  int64_t EncounterID = 0;  // as ENCOUNTER_START carries it; positive
  std::string Name;         // the boss's name exactly as the log names it
  std::vector<Mechanic> Mechanics;
  std::vector<Phase> Phases;
  std::vector<::qv::mechanics::Downtime> Downtime;

  // The first mechanic in table order whose SpellID is `spellID`, or null.
  // The pointer is valid while the table lives unchanged.
  const Mechanic* Lookup(int64_t spellID) const;

  friend bool operator==(const Table&, const Table&) = default;
};

// Decodes and validates one table file (JSON, UTF-8); keys it does not
// know are ignored. Checks stop at the first failure, in this order: the
// encounter ID; each mechanic (spell ID, kind, repeated spell ID); each
// phase (name, trigger); each downtime entry (duration, trigger). Errors:
//   "mechanics: %w"                              JSON syntax or type error
//   "mechanics: encounter_id must be positive"
//   "mechanics[%d]: spell_id must be positive"
//   "mechanics[%d]: kind %q is not avoidable, unavoidable, interrupt or dispel"
//   "mechanics[%d]: spell_id %d is listed twice"  (the later row)
//   "phases[%d]: name is required"
//   "phases[%d]: %w"                             the trigger's error
//   "downtime[%d]: duration_ms must be positive"
//   "downtime[%d]: %w"                           the trigger's error
// Integers must be written as JSON integers: "663", 663.5 and 1e3 are type
// errors.
[[nodiscard]] base::Result<Table> Parse(std::string_view bytes);

// Checks one trigger. Errors (no prefix; the caller adds its row's):
//   "on %q is not cast_start, cast_success, aura_applied or aura_removed"
//   "starts on a spell or on a health percentage, not both"
//   "starts must name a spell_id with on, or a health_pct above 0 and at most
//   100" "on belongs to a spell trigger; a health trigger takes none"
[[nodiscard]] base::Error ValidatePhaseStart(const PhaseStart& start);

// The built-in table of an encounter, freshly decoded, or nullopt when no
// table is built in for that ID (0 and negative IDs included). A built-in
// table that fails `Parse` stops the program, which the start-up check
// (`MustParseAll`, embedded.h) rules out.
std::optional<Table> Load(int64_t encounterID);

}  // namespace qv::mechanics
