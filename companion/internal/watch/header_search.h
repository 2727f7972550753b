// The backwards search for the last log header, split out so tests can see
// how much it keeps in memory. Internal to the watch component.
//
// May use: base, platform/fileid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/internal/watch/watch.h"

namespace qv::watch::internal {

// The last complete header line in `buf` (without its newline), or false.
// When `mayStartInside` is set, a line that begins at the buffer's start is
// cut and does not count: it is searched again with the earlier window.
bool lastHeaderLine(std::string_view buf, bool mayStartInside, std::string_view* line);

// LastHeaderBefore; `largestBuffer`, when given, receives the size of the
// largest buffer searched (window plus carried fragment).
base::Result<HeaderFound> lastHeaderBefore(const std::string& path, int64_t before,
                                           platform::FileSystem& fs, int64_t* largestBuffer);

}  // namespace qv::watch::internal
