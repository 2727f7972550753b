// Reading the health record back from its JSON form, for the saved
// session state. Internal to the session component.
//
// May use: base.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "logs/engine/session/session.h"

namespace qv::session {

// Reads the JSON form; an absent unknown_events is an empty map. Fails
// with "health: ..." naming the key that is wrong.
base::Result<Health> ReadHealth(const nlohmann::json& j);

}  // namespace qv::session
