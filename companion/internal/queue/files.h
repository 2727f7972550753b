// The few file operations of the queue that fileio does not cover, behind
// one small seam so that the Windows build supplies its own file for them.
// Internal to the queue component.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::queue::internal {

// Creates `path` and its missing parents, owner-only (mode 0700). An
// existing folder is fine; a file in the way is "mkdir <path>: Not a
// directory".
base::Error mkdirAll(const std::string& path);

// Deletes a file; one that is already gone is no failure.
base::Error removeFile(const std::string& path);

// Renames `from` to `to`, replacing `to`. A missing `from` gives an error
// that platform::IsNotExist accepts.
base::Error renameFile(const std::string& from, const std::string& to);

}  // namespace qv::queue::internal
