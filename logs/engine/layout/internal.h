// Shared between the files of the layout component; not part of its API.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logs/engine/layout/layout.h"

namespace qv::layout {

// The built-in layouts, built once: retail-v22, retail-v16, classic-wiki,
// without width caches.
const std::vector<Layout>& builtinLayouts();
// Built-in row `i` as a header or a name selects it: with its advanced
// block (`advanced`) or with none, and with its width cache, built once
// and shared by every copy.
const Layout& handedOut(size_t i, bool advanced);

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Prefix plus suffix to the computed allowed counts, for the `Advanced`
// value it was built with.
struct WidthCache {
  int64_t advanced = 0;
  std::unordered_map<std::string, std::vector<int64_t>, TextHash, std::equal_to<>> widths;
};

}  // namespace qv::layout
