// Hash maps keyed by GUID text, looked up by `std::string_view` without
// building a key: the tallies of every area are keyed this way, and the
// hot path looks up far more often than it inserts.
//
//   GUIDMap<int64_t> levels;
//   auto it = levels.find(ev.Adv->InfoGUID.view());   // no allocation
//   if (it == levels.end()) levels.emplace(std::string(guid), level);
//
// Internal to the summary component.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::summary {

struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
};

template <class V>
using GUIDMap = std::unordered_map<std::string, V, textHash, std::equal_to<>>;

}  // namespace qv::summary
