// Small file helpers of the release components (the updater and the addon
// updater): folders made with a mode, and files written in place.
//
//   if (base::Error err = updater::MkdirAll(dir, 0700)) return err;
//   if (base::Error err = updater::WriteFileMode(dir + "/pending", bytes, 0755)) return err;
//
// Errors are the system's ("mkdir <path>: <reason>"), carrying platform::Errno.
//
// May use: base, platform/fileid, platform/filetree, platform/process, platform/registry,
// platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/platform/fileid/tree.h"
#include "companion/platform/filetree/filetree.h"

namespace qv::updater {

// Creates `dir` and its missing parents with `mode` (an existing folder is
// left as it is).
base::Error MkdirAll(const std::string& dir, unsigned mode);

// Writes `data` to `path` in place (created or truncated) and gives it
// `mode`.
base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode);

// Removes a file, or a folder with everything in it, never following a
// link or junction (the link itself is removed). A missing path is no error.
inline base::Error RemoveAll(const std::string& path) { return platform::RemoveTree(path); }

// What stands at a path, never following a link (platform::KindOf: on
// Windows a junction or any other reparse point is a kLink). Every walk of
// the release components (removal, copying, the developer's-copy test, the
// bundle's link check) asks this, so that a link is never entered.
using Kind = platform::EntryKind;
inline Kind KindOf(const std::string& path) { return platform::KindOf(path); }

// Whether anything (a link included) exists at `path`.
inline bool Lexists(const std::string& path) { return KindOf(path) != Kind::kNone; }

}  // namespace qv::updater
