// An addon release's zip unpacked safely, and its folders swapped into a
// game's AddOns folder with rollback. The addon updater drives both.
//
//   if (base::Error err = addonupdater::extract(zip, unpackDir, family.Folders)) ...
//   base::Error err = addonupdater::replace(addons, unpackDir, family.Folders, "1.4.0", log);
//   if (err.Is(addonupdater::errLinkedFolder)) ... a developer's copy, left alone ...
//
// Beside each addon folder <f> the swap uses <f>.qv-new (the copy being
// assembled) and <f>.qv-previous (the folder it replaces until the new one
// reads back as the wanted version). A .qv-previous without its folder is
// the trace of an interrupted swap and is moved back first.
//
// May use: base, platform/fileid, platform/process, platform/syserr, client, fileio, logging,
// updater.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "companion/internal/logging/logging.h"

namespace qv::addonupdater {

// "the folder is a link or a source checkout, so it is left alone".
extern const base::Error errLinkedFolder;

// Entry and size ceilings of an addon zip.
inline constexpr int64_t kMaxEntries = 4000;
inline constexpr uint64_t kMaxUnpacked = uint64_t{64} << 20;

// Unpacks the zip into `dest`, which must hold exactly the family's folders
// at its top level, each with its .toc. Checks, entry by entry in archive
// order: the name is safe (not empty; no "\", ":" or NUL; not rooted; no
// ".." element and not "." once cleaned; no element that is a Windows
// device name or ends in a dot or space); it lies in one of the folders; it
// is no link or special file; a file is not at the top level and the
// declared sizes stay within 64 MiB. More than 4000 entries are refused
// before anything is written. Errors: "the zip is unreadable: %w", "the zip
// holds %d entries, over the %d ceiling", "the zip holds an unsafe path
// %q", "the zip holds %q, which is not one of %s", "the zip holds a link or
// special file %q", "the zip holds a file %q at the top level", "the zip
// unpacks to more than the ceiling", "%s is not the size the zip says",
// "the zip has no %s/%s.toc", the reader's and the file system's. What was
// written stays in `dest` for the caller to remove.
base::Error extract(std::string_view zip, const std::string& dest,
                    const std::vector<std::string>& folders);

// Swaps `<unpacked>/<folder>` in for `<addons>/<folder>`, for each folder,
// then checks that the main folder reads back as `wanted`. A folder that
// is a link or holds `.git` fails with "%s: %w" (errLinkedFolder) before
// anything changes. From the first change on, a failure puts the previous
// folders back and says so ("; the previous version was put back", or
// "; putting the previous folders back also failed: %w").
base::Error replace(const std::string& addons, const std::string& unpacked,
                    const std::vector<std::string>& folders, const std::string& wanted,
                    const logging::Logger& log);

// Whether the folder belongs to a developer: a link or another reparse
// point (a junction), or a folder holding `.git`. False when it does not
// exist. (The Windows implementation tests the reparse-point attribute
// itself: libstdc++'s std::filesystem cannot tell a junction from a folder.)
bool isDevCopy(const std::string& folder);

// The rename every swap uses; replaceable for tests.
std::function<base::Error(const std::string& from, const std::string& to)>& renameFunc();

}  // namespace qv::addonupdater
