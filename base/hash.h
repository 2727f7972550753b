// Hash maps and sets keyed by text that are looked up by `std::string_view`
// without building a key (heterogeneous lookup).
//
//   base::StringMap<int> counts;
//   counts.emplace("Player-1-0A", 1);
//   auto it = counts.find(std::string_view(guid));   // no std::string made
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::base {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
  size_t operator()(const std::string& s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
  size_t operator()(const char* s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace qv::base
