// A pool of texts owned by one accumulator, so that the many small records
// of the summary's areas (aura segments, recap entries) hold 16-byte views
// of GUIDs and names instead of copies of their own.
//
//   TextPool pool;
//   std::string_view g = pool.Intern(ev.Source.GUID);   // stable view
//
// A view returned by `Intern` stays valid as long as the pool lives, also
// when the pool is moved (the texts live in nodes that a move hands over).
// Internal to the summary component.
//
// May use: base, event, fight, mechanics, units.
#pragma once

#include <string>
#include <string_view>

#include "base/hash.h"

namespace qv::summary {

class TextPool {
 public:
  // The pool's copy of `s` (made on first use).
  std::string_view Intern(std::string_view s) {
    if (s.empty()) return {};
    auto it = texts_.find(s);
    if (it == texts_.end()) it = texts_.emplace(s).first;
    return *it;
  }
  // The pool's copy of `s`, or an empty view when it has none.
  std::string_view Find(std::string_view s) const {
    auto it = texts_.find(s);
    return it == texts_.end() ? std::string_view() : std::string_view(*it);
  }
  size_t size() const { return texts_.size(); }

 private:
  base::StringSet texts_;
};

}  // namespace qv::summary
