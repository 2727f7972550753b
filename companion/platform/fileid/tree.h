// Removing a whole folder tree without following links out of it.
//
//   base::Error err = platform::RemoveTree(folder);   // a missing path is success
//
// A link (a symbolic link, or on Windows a junction or any other reparse
// point) is removed itself, never what it points to: on Windows the
// reparse-point attribute tells them apart from folders, which the
// standard library's walk cannot. Read-only files are removed too.
//
// May use: base, platform/syserr, platform/win32.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

// Removes `path` and everything under it. Errors: the first failure
// ("remove <path>: ..."); what could be removed before it is gone.
base::Error RemoveTree(const std::string& path);

}  // namespace qv::platform
