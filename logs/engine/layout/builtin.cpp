#include "logs/engine/layout/layout.h"

namespace qv::layout {
Layout RetailV22() { return {}; }
Layout RetailV16() { return {}; }
Layout ClassicWiki() { return {}; }
std::vector<Layout> Rows() { return {RetailV22(), RetailV16(), ClassicWiki()}; }
}  // namespace qv::layout
