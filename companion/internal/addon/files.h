// Path helpers of the addon's file work (internal to the component).
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <string>

namespace qv::addon {

// The folder of a path by the host's rules (platform::ParentDir), "." when
// it has none.
std::string folderOf(const std::string& path);

}  // namespace qv::addon
