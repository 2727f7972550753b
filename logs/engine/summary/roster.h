// Roster, combatants and metric rows of the fight summary.
//
// Not built yet: the rows are empty records, the row builders return
// nothing and the lists are written as [].
#pragma once

#include <array>
#include <string_view>

#include "base/json.h"

namespace qv::summary {

// The role of a roster row by its spec name: "tank" for tankSpecs,
// "healer" for healerSpecs; tankCapableSpecs are "tank" when the unit's
// damage done is less than its damage taken, else "dps".
inline constexpr std::array<std::string_view, 2> tankSpecs = {"Protection",
                                                              "Guardian"};
inline constexpr std::array<std::string_view, 3> healerSpecs = {
    "Holy", "Discipline", "Restoration"};
inline constexpr std::array<std::string_view, 3> tankCapableSpecs = {
    "Feral", "Fury", "Arms"};

struct CombatantRow {};
struct RosterRow {};
// One player's headline number of an encounter fight.
struct MetricRow {};

void WriteJSON(base::JsonWriter& w, const CombatantRow& row);
void WriteJSON(base::JsonWriter& w, const RosterRow& row);
void WriteJSON(base::JsonWriter& w, const MetricRow& row);

}  // namespace qv::summary
