// Path helpers of the addon's file work (internal to the component).
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <string>
#include <string_view>

#include "companion/platform/fileid/pathname.h"

namespace qv::addon {

// The game's files are named by Windows's rules on every host, so that
// paths of either platform's form work: "\" and "/" both separate.
inline constexpr platform::PathStyle kGamePaths = platform::PathStyle::kWindows;

// The folder of a path (platform::ParentDir by kGamePaths), "." when it
// has none.
std::string folderOf(const std::string& path);

// The path of `name` in the folder of `path`, written as `path` writes its
// folder (its own separator kept).
std::string besideOf(const std::string& path, std::string_view name);

}  // namespace qv::addon
