// The layout record inside the saved state, written under its field names
// (Name, Version, ProjectID, Advanced, StampYear, StampZone, Prefixes,
// Suffixes, Specials, Combatant, Verified, WidthOverrides). Maps are
// objects with their keys in ascending byte order; an empty map or list is
// written as null and read back empty. The width cache is not written.
//
// May use: base, event, fight, layout, lexer, mechanics, summary, units.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/json.h"
#include "logs/engine/layout/layout.h"

namespace qv::session::internal {

void WriteLayout(base::JsonWriter& w, const layout::Layout& lay);

// Reads the form above; null reads as a layout with an empty name. Fails
// with "layout: <key> is not a <type>".
base::Result<layout::Layout> ReadLayout(const nlohmann::json& j);

}  // namespace qv::session::internal
