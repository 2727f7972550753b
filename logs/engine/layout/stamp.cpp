#include "logs/engine/layout/layout.h"

namespace qv::layout {
base::Result<Stamp> Layout::ParseStamp(std::string_view, const base::Time&) const { return Stamp{}; }
}  // namespace qv::layout
