// What stands at a path, without ever following a link (removing a tree
// the same way is platform::RemoveTree, companion/platform/fileid/tree.h).
//
//   if (platform::KindOf(folder) == platform::EntryKind::kLink) ... a developer's copy ...
//
// A link is reported as itself: the files it points at are never looked at. On Linux that is a
// symbolic link (lstat). On Windows it is any reparse point, a junction or a symbolic link to a
// file or folder: the attribute FILE_ATTRIBUTE_REPARSE_POINT is tested directly, because
// libstdc++'s std::filesystem takes a junction for a plain folder and would
// walk into it.
//
// May use: platform/win32.
#pragma once

#include <string>

namespace qv::platform {

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

// kNone when nothing is there (or it cannot be looked at).
EntryKind KindOf(const std::string& path);

}  // namespace qv::platform
