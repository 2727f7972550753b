// The unit registry: every unit a combat log names, with its latest name
// and flags, when the log first and last showed it, its owner (pets,
// guardians, summons) and, for players, class, spec and item level.
//
//   units::Registry reg = units::NewRegistry({.ClassBySpec =
//   &units::SpecClass()}); for (const event::Event& ev : events)
//   reg.Observe(ev); std::string owner = reg.Owner(petGUID);        // the
//   player behind the pet if (const units::Unit* u = reg.Find(guid)) ... // no
//   copy
//
// The session hands every event to `Observe` before the fight segmenter sees
// it, in stream order. Units are keyed by GUID and looked up by view; the
// GUIDs of decoded events are found by their texts' numbers (textindex.h),
// so a line's units cost no hashing here. A GUID is parsed once, when its
// unit is first registered. The empty GUID and the
// null GUID are never registered. Nothing here fails. Not thread-safe: one
// caller at a time; the spec tables (specs.h) may be read from any thread.
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/time.h"
#include "logs/engine/event/event.h"
#include "logs/engine/event/textindex.h"
#include "logs/engine/units/guid.h"
#include "logs/engine/units/specs.h"

namespace qv::units {

// One registered unit. JSON keys in field order: guid, name, kind, npc_id
// (left out when 0), flags, owner_guid, class, class_source (left out when
// empty), spec_id (left out when 0), spec (left out when empty),
// item_level (left out when 0), first_seen, last_seen.
struct Unit {
  std::string GUID;
  std::string Name;                       // the latest non-empty name the log gave it
  units::Kind Kind = units::Kind::kNone;  // from `Parse` when first seen
  int64_t NPCID = 0;                      // from `Parse` when first seen
  uint32_t Flags = 0;                     // the latest non-zero unit-flags word
  std::string OwnerGUID;                  // the owning unit, when known
  std::string Class;                      // a class name of `SpecClass`
  std::string ClassSource;                // "combatant_info" or "inferred"
  int64_t SpecID = 0;                     // from the latest COMBATANT_INFO
  std::string Spec;                       // set by spell votes only
  int64_t ItemLevel = 0;                  // from the latest COMBATANT_INFO
  base::Time FirstSeen;                   // earliest event time that named the unit
  base::Time LastSeen;                    // latest event time that named the unit

  bool IsPlayer() const { return Kind == units::Kind::kPlayer; }
  friend bool operator==(const Unit&, const Unit&) = default;
};

// The registry's settings. Each table may be null; the registry keeps the
// pointers (not copies), so the tables must outlive it. The companion
// passes `SpecClass()` as `ClassBySpec` and neither spell table, so in the
// program classes come from COMBATANT_INFO alone.
struct Options {
  const IDTable* ClassBySpell = nullptr;  // spell ID to class name
  const IDTable* ClassBySpec = nullptr;   // spec ID to class name
  const IDTable* SpecBySpell = nullptr;   // spell ID to spec name
};

// The saved form: every unit, sorted by GUID (JSON: {"units":[...]}).
// Vote tallies are not saved.
struct State {
  std::vector<Unit> Units;
};

class Registry {
 public:
  explicit Registry(Options opt = {}) : opt_(opt) {}

  // Records what `ev` says about units: the source, destination and extra
  // unit are registered or refreshed; owners come from the advanced block
  // and from summons (a pet or guardian takes any owner; another unit one
  // on its side, and a unit written neither friendly nor hostile, such as a
  // totem, a player); COMBATANT_INFO sets spec, item level and class; with
  // spell tables, spells of players vote for class and spec.
  void Observe(const event::Event& ev);

  // A new registry for a log that restarted: the players (all their fields
  // and votes) carry over, nothing else does. This registry is unchanged.
  Registry Restarted() const;

  // Copies of the players / of every unit, sorted by GUID.
  std::vector<Unit> Players() const;
  std::vector<Unit> All() const;
  units::State State() const { return {All()}; }

  // A copy of the unit and true, or an empty unit and false.
  bool Get(std::string_view guid, Unit* out) const;
  // The unit, or null. The pointer stays valid while the registry lives
  // (units are never removed); the record changes with later `Observe`s.
  const Unit* Find(std::string_view guid) const;
  // The unit's name when it has one, else the GUID itself.
  std::string Name(std::string_view guid) const;
  // The top of the unit's owner chain, at most 8 steps up: an unowned or
  // unregistered unit is its own owner; a loop ends where it began again.
  std::string Owner(std::string_view guid) const;

  size_t Size() const { return units_.size(); }
  const Options& options() const { return opt_; }

 private:
  friend Registry RestoreRegistry(Options opt, const units::State& state);

  struct playerVotes {
    std::map<std::string, int64_t> cast;                          // class: votes from casts
    std::map<std::string, int64_t> other;                         // class: votes from other events
    std::map<std::pair<std::string, std::string>, int64_t> spec;  // (class, spec)
  };

  // The unit of `guid`, registered or refreshed (`indexed`: the event's
  // texts can be looked up in byText_).
  Unit* touch(event::Text guid, bool indexed, event::Text name, uint32_t flags,
              const base::Time& t);
  Unit* find(event::Text guid, bool indexed);
  bool ownable(const Unit& u, std::string_view owner) const;
  void infer(Unit* u, const event::Event& ev);

  Options opt_;
  base::StringMap<Unit> units_;
  // The units of the decoder's texts, with the text of the name last given
  // to each (a name given again by the same text needs no compare).
  struct indexed {
    Unit* unit = nullptr;
    const char* name = nullptr;
  };
  event::TextIndex<indexed> byText_;
  base::StringMap<playerVotes> votes_;
};

inline Registry NewRegistry(Options opt) { return Registry(opt); }

// A registry holding a copy of each saved unit under its GUID (a later
// entry with the same GUID replaces an earlier one), with empty votes.
Registry RestoreRegistry(Options opt, const State& state);

// The JSON forms above.
void WriteJSON(base::JsonWriter& w, const Unit& u);
void WriteJSON(base::JsonWriter& w, const State& s);

// Reads the JSON form of a `State` (an object with the key "units", whose
// null or absence means no units). Fails with "units: ..." naming what was
// wrong; nothing is half-read.
base::Result<State> ReadState(const nlohmann::json& j);

}  // namespace qv::units
