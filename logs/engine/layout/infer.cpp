#include "logs/engine/layout/layout.h"

namespace qv::layout {
Layout Infer(std::span<const lexer::Line>) { Layout l; l.Name = "inferred"; return l; }
}  // namespace qv::layout
