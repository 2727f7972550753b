// Whole-file reads and the one durable writer: every file the companion
// replaces goes through WriteAtomic, through a platform::FileSystem (the
// machine's by default).
//
//   auto text = fileio::ReadFile(path);      // platform::IsNotExist(text.error())
//   base::Error err = fileio::WriteAtomic(path, bytes, {".state-", ".json"});
//   err = fileio::WriteAtomic(inbox, body, {.Sibling = ".tmp", .Mode = 0644});
//
// WriteAtomic names its temporary file in one of two forms:
// - a dot-temporary (the settings, report and addon states, queue items):
//   platform::FileSystem::WriteAtomic, a new file beside the target (its
//   name the prefix, a random run of digits and the suffix; never an
//   existing file) written, flushed to disk, closed, made owner-only (mode
//   0600) and renamed over the target, and the folder flushed;
// - a fixed sibling, the target's name and `Sibling` (".tmp" for ui-url's
//   neighbours in the game's folders, ".new" for the installed
//   executable): whatever stands at the sibling (a link itself, never what
//   it names) is removed, the sibling is created new and never through a
//   link (one planted in between fails the write with "open <path>: File
//   exists"), written, given exactly `Mode`, flushed, closed and renamed
//   over the target.
// In both the temporary file is deleted on every failure, so the target
// keeps its previous content. Errors are the operating system's, unwrapped
// ("open <path>: <reason>", "rename <path>: ..."), carrying platform::Errno.
//
// May use: base, platform/fileid, platform/syserr.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::fileio {

// Renames `from` over `to` (a test's stand-in for the file system's).
using RenameFunc = std::function<base::Error(const std::string& from, const std::string& to)>;

struct TempName {
  // The dot-temporary form: <folder>/<Prefix><digits><Suffix>.
  std::string_view Prefix;  // ".config-"
  std::string_view Suffix;  // ".json"
  // Make the file owner-only right after creating it, before any byte is
  // written (the settings file holds the device token), instead of after
  // closing it.
  bool ModeFirst = false;

  // The fixed-sibling form, chosen by a non-empty Sibling: <target><Sibling>
  // with exactly `Mode`. The fields below apply to this form only.
  std::string_view Sibling;  // ".tmp"
  unsigned Mode = 0600;
  // The rename over the target: tried `RenameAttempts` times, `RenameEvery`
  // apart (a file another program holds open for a moment), through
  // `Rename` when set, else the file system's. The last failure is
  // returned.
  RenameFunc Rename;
  int RenameAttempts = 1;
  base::Duration RenameEvery{};
};

base::Error WriteAtomic(const std::string& target, std::string_view data, TempName temp,
                        platform::FileSystem& fs = platform::SystemFileSystem());

// The whole file; regular files only (platform::ErrNotRegular), opened
// without blocking. Errors: "open <path>: ...", "read <path>: ...".
base::Result<std::string> ReadFile(const std::string& path,
                                   platform::FileSystem& fs = platform::SystemFileSystem());

// --- Files written with a chosen mode (modefile.cpp) ---
// For files the game or a release owns, where the permission bits are
// given (0644, 0755) rather than owner-only. They go through the file
// system handed in (the machine's by default).

// Writes `data` to `path` in place (created or truncated), flushes it to
// disk and gives it exactly `mode`. A folder, a FIFO or a device at
// `path` is refused at once ("open <path>: not a regular file",
// platform::ErrNotRegular). Errors: "open|write|chmod|sync|close <path>:
// ...", carrying platform::Errno.
base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode,
                          platform::FileSystem& fs = platform::SystemFileSystem());

// Creates `dir` and its missing parents with `mode` (split at "/", and at
// "\\" on Windows); an existing folder is left as it is. Errors: "mkdir
// <path>: ..." (ENOTDIR for a file in the way).
base::Error MkdirAll(const std::string& dir, unsigned mode,
                     platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::fileio
