// The game's specialization tables: spec ID to class name and to spec name,
// 40 rows each. Built on first use, read-only afterwards (any thread).
//
//   units::SpecClass().at(262)   // "Shaman"
//   units::SpecName().at(262)    // "Elemental"
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qv::units {

// A table from a game ID (spec or spell) to a name.
using IDTable = std::unordered_map<int64_t, std::string>;

const IDTable& SpecClass();
const IDTable& SpecName();

}  // namespace qv::units
