// Path names as the machine's file system reads them: the working folder,
// the folder for temporary files, absolute, resolved and lexically clean
// forms, the root test and a path's folder. The components call these in
// place of std::filesystem, so that every one of them builds and runs on
// Windows too (where "\" separates as well and "C:/" is a root).
//
//   std::string cwd = platform::WorkingDir();                   // "" when unreadable
//   std::string p = platform::AbsolutePath("a/../b");           // "<cwd>/b"
//   if (platform::IsRootPath(p)) ... refuse ...
//
// Paths come back in the generic form (forward slashes).
//
// May use: base.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

// The process's working folder; empty when it cannot be read.
std::string WorkingDir();

// The system's folder for temporary files ($TMPDIR, %TEMP%, ...); empty
// when there is none.
std::string TempDir();

// `p` cleaned lexically ("a/./b/../c" is "a/c"), in the generic form.
std::string CleanPath(const std::string& p);

// `p` made absolute against the working folder (left as it is when that
// fails) and cleaned lexically.
std::string AbsolutePath(const std::string& p);

// `p` with the links of its existing part resolved and the rest cleaned
// lexically. Error: the system's, when the existing part cannot be read.
base::Result<std::string> ResolvedPath(const std::string& p);

// Whether `p` names the root of a drive or of the file system ("/", "C:/",
// "C:"): a path without anything below its root.
bool IsRootPath(const std::string& p);

// The folder that holds `p` ("/a/b" gives "/a", "b" gives ""), in the
// form `p` is written.
std::string ParentDir(const std::string& p);

}  // namespace qv::platform
