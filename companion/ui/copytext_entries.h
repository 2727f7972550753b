// The generated entries behind copytext.h; only copytext.cpp and the
// generated source include this.
//
// May use: base, copygen.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::copytext::internal {

struct Entry {
  std::string_view key;
  std::string_view text;   // empty for a plural form
  std::string_view count;  // a plural form's placeholder name; empty for a text
  std::string_view one;
  std::string_view other;
};

extern const Entry kEntries[];
extern const size_t kEntryCount;

}  // namespace qv::copytext::internal
