// Small file operations of the addon's writes (internal to the component).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::addon {

// Creates or truncates `path` (created with `mode`, and given exactly
// `mode` when `exactMode`), writes `data`, flushes it to disk and closes
// it. Errors: "<op> <path>: ..." carrying platform::Errno.
base::Error writeWhole(const std::string& path, std::string_view data, unsigned mode,
                       bool exactMode = false);

// The folder part of a path, split at its last "/" or "\\" ("." when it
// has none), so that paths of either platform's form work.
std::string folderOf(const std::string& path);

// Creates the folder and its missing parents (0755).
base::Error makeFolders(const std::string& folder);

}  // namespace qv::addon
