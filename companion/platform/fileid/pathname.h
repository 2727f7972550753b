// Path names as the machine's file system reads them: the working folder,
// the folder for temporary files, absolute, resolved and lexically clean
// forms, the root test, and the one place where a path is split, joined or
// compared. The components call these in place of std::filesystem and of
// hand-made splits at "/", so that every one of them builds and runs on
// Windows too.
//
//   std::string cwd = platform::WorkingDir();                   // "" when unreadable
//   std::string p = platform::AbsolutePath("a/../b");           // "<cwd>/b"
//   if (platform::IsRootPath(p)) ... refuse ...
//   std::string log = platform::JoinPath(dir, "WoWCombatLog.txt");
//   platform::ParentDir(exe); platform::BaseName(exe);
//   if (platform::SamePath(stored, chosen)) ... the same file ...
//
// The rules are the host's (PathStyle::kHost), or those given:
// - Posix: "/" separates; a path that begins with "/" is absolute; names
//   are compared byte for byte.
// - Windows: "\" and "/" both separate, mixed as they come; a root is a
//   drive ("C:\", or "C:" alone, relative to that drive's folder), a share
//   ("\\server\share\"), a long-path or device prefix ("\\?\C:\",
//   "\\?\UNC\server\share\", "\\.\") or a lone separator; names are
//   compared without regard to case, and "\\?\C:\x" names the same file
//   as "C:\x". New paths are made with "\".
// Trailing separators never make another path: "C:\Games\" and
// "C:\Games" are one folder. A root keeps its separator ("C:\", "/").
//
// CleanPath, AbsolutePath and ResolvedPath give the host's own form ("\"
// on Windows, "/" elsewhere).
//
// May use: base.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

enum class PathStyle {
  kPosix,
  kWindows,
#ifdef _WIN32
  kHost = kWindows,
#else
  kHost = kPosix,
#endif
};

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

// Whether `c` separates the elements of a path.
bool IsPathSeparator(char c, PathStyle style = PathStyle::kHost);

// The separator new paths are made with: "\" on Windows, "/" elsewhere.
char PathSeparator(PathStyle style = PathStyle::kHost);

// `name` below `dir`: one separator between them unless `dir` is empty or
// already ends in one; on Windows the separators of `name` become "\".
// `dir` is kept as it is written.
std::string JoinPath(std::string_view dir, std::string_view name,
                     PathStyle style = PathStyle::kHost);

// The folder that holds `p`, trailing separators aside ("/a/b/" and "/a/b"
// give "/a", "C:\x" gives "C:\", a root gives itself, "b" gives ""), in
// the form `p` is written.
std::string ParentDir(std::string_view p, PathStyle style = PathStyle::kHost);

// The last element of `p`, trailing separators aside ("C:\Logs\" gives
// "Logs"); empty for an empty path or a root.
std::string BaseName(std::string_view p, PathStyle style = PathStyle::kHost);

// `p` with every separator in the style's own form ("/" becomes "\" on
// Windows); unchanged elsewhere.
std::string NativePath(std::string_view p, PathStyle style = PathStyle::kHost);

// Whether `a` and `b` name the same file by their names alone: both
// cleaned lexically (repeated separators, "." and ".." elements), trailing
// separators and the separators' forms aside, and on Windows without
// regard to case or a "\\?\" prefix. Links are not followed. An empty
// path is the same as no other.
bool SamePath(std::string_view a, std::string_view b, PathStyle style = PathStyle::kHost);

// Whether `path` is `folder` or lies below it, by the names alone as
// SamePath compares them ("C:\Users" holds "c:/users/me", not
// "C:\Users2").
bool PathContains(std::string_view folder, std::string_view path,
                  PathStyle style = PathStyle::kHost);

}  // namespace qv::platform
