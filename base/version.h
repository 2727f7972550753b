// The one order of dotted release versions, shared by the self-updater and
// the addon updater.
//
//   base::CompareVersions("1.10", "1.9")       // > 0: numeric, not textual
//   base::CompareVersions("1.2", "1.2.0")      // == 0: a missing piece is 0
//   base::CompareVersions("1.2.0-rc1", "1.2.0")  // == 0: "-" and after ignored
//
// Both texts are split at every "."; piece by piece, from the first to the
// last piece of the longer one, a piece's value is its text up to its first
// "-", with every leading "v" removed, read as a decimal integer (a leading
// sign allowed); a piece that does not read (empty, letters, out of range)
// and a missing piece count 0. The first position whose values differ
// decides. The split at "." comes first, so "1.2.0-beta.1" has a fourth
// piece, 1. Prefixes such as a release family's tag prefix are the caller's
// to remove.
//
// May use: no other component.
#pragma once

#include <string_view>

namespace qv::base {

// Negative when a orders before b, 0 when they are equal, positive after.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace qv::base
