// Hash maps keyed by GUID text that a damage or heal event looks up many
// times: the event's GUIDs are hashed once (`hashedGUID`) and that hash
// serves every table the event touches, with no key built for a lookup.
//
//   hashedGUID src(ev.Source.GUID);
//   guidMap<int64_t> hits;
//   ++at(hits, src);           // made with 0 when missing
//
// Internal to the summary component. A `hashedGUID` is a view: valid while
// the text it was made from lives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::summary {

struct hashedGUID {
  explicit hashedGUID(std::string_view v) : s(v), h(std::hash<std::string_view>()(v)) {}
  std::string_view s;
  size_t h;
};

struct guidHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  size_t operator()(const std::string& s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
  size_t operator()(const hashedGUID& g) const noexcept { return g.h; }
};

struct guidEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const hashedGUID& a, std::string_view b) const noexcept { return a.s == b; }
  bool operator()(std::string_view a, const hashedGUID& b) const noexcept { return a == b.s; }
};

template <class V>
using guidMap = std::unordered_map<std::string, V, guidHash, guidEq>;

// The entry of `g`, made with a value-initialised V when missing.
template <class V>
V& at(guidMap<V>& m, const hashedGUID& g) {
  auto it = m.find(g);
  if (it == m.end()) it = m.emplace(std::string(g.s), V{}).first;
  return it->second;
}

}  // namespace qv::summary
