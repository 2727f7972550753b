#include "logs/engine/layout/layout.h"

namespace qv::layout {
std::optional<Header> ParseHeader(const lexer::Line&) { return std::nullopt; }
std::optional<Layout> Lookup(const Header&) { return std::nullopt; }
}  // namespace qv::layout
