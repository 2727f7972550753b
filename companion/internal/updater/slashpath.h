// Lexical cleaning of slash-separated paths (URL paths, zip entry names),
// the same on every host:
//
//   updater::CleanSlashPath("a//b/./c/../d")   // "a/b/d"
//   updater::CleanSlashPath("../x")            // "../x" (a leading ".." stays)
//   updater::CleanSlashPath("")                // "."
//
// Repeated "/" are merged, "." elements dropped, "x/.." folded, ".." at
// the start of a rooted path dropped ("/../a" is "/a"), a trailing "/"
// removed (but for the root); an empty result is ".".
//
// May use: base, platform/fileid, platform/filetree, platform/process, platform/registry,
// platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <string>
#include <string_view>

namespace qv::updater {

std::string CleanSlashPath(std::string_view path);

}  // namespace qv::updater

namespace qv::updater {

// Whether one path element names a Windows device whatever its extension
// or trailing spaces: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with
// a superscript 1-3), CONIN$ and CONOUT$, in any case.
bool IsReservedWindowsName(std::string_view elem);

}  // namespace qv::updater
