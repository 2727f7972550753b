// Naming the character who wrote a combat log.
//
//   auto found = logger::Detect(session.Units().Players());
//   auto records = logger::Records(*saved.Exports, /*preferred=*/true);
//   logger::Verdict v = logger::Judge(found->Name, found->Realm, found->Class, records);
//   if (v.Reason != logger::ReasonMatched) log.Info(logger::Unmatched(v.Reason, found->Name));
//
// `Detect` picks the logging player among the engine's player units;
// `Judge` looks that player up among the character records that the game
// addon exported and settles on exactly one character (region, ruleset,
// name) or says why it cannot. Names are compared under Unicode simple case
// folding, other words (realms, classes) by their `flat` form.
//
// Pure functions over values: nothing here keeps state, does I/O or fails.
//
// May use: base, addon, character, units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/internal/addon/savedvars.h"
#include "logs/engine/units/registry.h"

namespace qv::logger {

// One character as the addon knows it.
struct Record {
  std::string Name;
  std::string Realm;  // the export's ruleset value (a realm or ruleset word)
  std::string Region;
  std::string Class;       // from the export string; empty when it carries none
  bool Preferred = false;  // from the install whose log is watched
  friend bool operator==(const Record&, const Record&) = default;
};

enum Reason : int {
  ReasonMatched = 0,  // exactly one valid character was found
  ReasonNoName = 1,   // no record carries the logged name
  ReasonNoRealm = 2,  // records carry the name but do not narrow to one valid character
};

// The tag an addon export string begins with.
inline constexpr std::string_view kExportTag = "QV1";

// The logging player as the log names it.
struct Detected {
  std::string Name;
  std::string Realm;
  std::string Class;  // only when a combatant-info line stated it
};

// The player unit without owner whose flags mark it as the logger's own
// (bit 0) and that was seen last (on equal times the first in the list);
// nullopt when there is none or its name is empty.
std::optional<Detected> Detect(const std::vector<units::Unit>& players);

// A full name "Name-Realm" split into the name and the realm (spaces
// removed). Trailing hyphens are ignored; a name without hyphen has an
// empty realm; with several hyphens the last part is the realm and the
// others, joined by spaces, the name.
struct NameRealm {
  std::string Name;
  std::string Realm;
  friend bool operator==(const NameRealm&, const NameRealm&) = default;
};
NameRealm Split(std::string_view fullName);

// One record per export, in the same order.
std::vector<Record> Records(const std::vector<addon::Export>& exports, bool preferred);

// The verdict of Judge: the character's texts are empty unless matched.
struct Verdict {
  std::string Region;
  std::string Ruleset;
  std::string Name;
  logger::Reason Reason = ReasonNoName;
};
Verdict Judge(std::string_view name, std::string_view realm, std::string_view cls,
              const std::vector<Record>& records);

// The sentence logged for an unmatched reason; empty for ReasonMatched.
std::string Unmatched(Reason reason, std::string_view name);

// The class of an export string "QV1:<any>:<class>:<rest>"; empty otherwise.
std::string exportClass(std::string_view exportString);

// The text lower-cased with only a-z, 0-9 and non-ASCII characters kept.
std::string flat(std::string_view text);

// The text under Unicode simple case folding.
std::string fold(std::string_view text);

}  // namespace qv::logger
