// What stands at a path, and removing a folder tree, without ever
// following a link.
//
//   if (platform::KindOf(folder) == platform::EntryKind::kLink) ... a developer's copy ...
//   base::Error err = platform::RemoveTree(folder + ".qv-previous");
//
// A link is reported and removed as itself: the files it points at are
// never looked at. On Linux that is a symbolic link (lstat). On Windows it
// is any reparse point, a junction or a symbolic link to a file or folder:
// the attribute FILE_ATTRIBUTE_REPARSE_POINT is tested directly, because
// libstdc++'s std::filesystem takes a junction for a plain folder and would
// walk into it.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

// kNone when nothing is there (or it cannot be looked at).
EntryKind KindOf(const std::string& path);

// Removes a file, a link (itself) or a folder with everything in it,
// entering no link. A missing path is no error. Errors: the first removal
// that failed ("remove <path>: ..."); the rest is still attempted.
base::Error RemoveTree(const std::string& path);

}  // namespace qv::platform
