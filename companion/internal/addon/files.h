// Path helpers of the addon's file work (internal to the component).
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <string>

namespace qv::addon {

// The folder part of a path, split at its last "/" or "\\" ("." when it
// has none), so that paths of either platform's form work.
std::string folderOf(const std::string& path);

}  // namespace qv::addon
