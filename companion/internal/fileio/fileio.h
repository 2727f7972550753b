// Whole-file reads and atomic, owner-only replacement of small files,
// through a platform::FileSystem (the machine's by default).
//
//   auto text = fileio::ReadFile(path);      // platform::IsNotExist(text.error())
//   base::Error err = fileio::WriteAtomic(path, bytes, {".state-", ".json"});
//
// WriteAtomic is platform::FileSystem::WriteAtomic: a new temporary file
// beside the target (its name the prefix, a random run of digits and the
// suffix; never an existing file) is written, flushed to disk, closed, made
// owner-only (mode 0600) and renamed over the target, and the folder is
// flushed. The temporary file is deleted on every failure, so the target
// keeps its previous content. Errors are the operating system's, unwrapped
// ("open <path>: <reason>"), carrying platform::Errno.
//
// May use: base, platform/fileid, platform/syserr.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::fileio {

struct TempName {
  std::string_view Prefix;  // ".config-"
  std::string_view Suffix;  // ".json"
  // Make the file owner-only right after creating it, before any byte is
  // written (the settings file holds the device token), instead of after
  // closing it.
  bool ModeFirst = false;
};

base::Error WriteAtomic(const std::string& target, std::string_view data, TempName temp,
                        platform::FileSystem& fs = platform::SystemFileSystem());

// The whole file; regular files only (platform::ErrNotRegular), opened
// without blocking. Errors: "open <path>: ...", "read <path>: ...".
base::Result<std::string> ReadFile(const std::string& path,
                                   platform::FileSystem& fs = platform::SystemFileSystem());

// The folder part of a path ("." when it has none).
std::string DirName(const std::string& path);

// --- Files written with a chosen mode (modefile.cpp) ---
// For files the game or a release owns, where the permission bits are
// given (0644, 0755) rather than owner-only. They go through the file
// system handed in (the machine's by default).

// Writes `data` to `path` in place (created or truncated), flushes it to
// disk and gives it exactly `mode`. Errors: "open|write|chmod|sync|close
// <path>: ...", carrying platform::Errno.
base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode,
                          platform::FileSystem& fs = platform::SystemFileSystem());

// Writes `data` to `path` as a new file, for the fixed ".tmp" siblings of
// files in folders others can write to (the game's): whatever stands at
// `path` is removed first (a link itself, never what it names), then the
// file is created new and never through a link (platform::CreateNew; one
// planted in between fails the write with "open <path>: File exists"),
// written, given exactly `mode` and flushed. On a failure the file is
// removed. Errors: "remove|open|write|chmod|sync|close <path>: ...".
base::Error WriteNewFile(const std::string& path, std::string_view data, unsigned mode,
                         platform::FileSystem& fs = platform::SystemFileSystem());

// Creates `dir` and its missing parents with `mode` (split at "/", and at
// "\\" on Windows); an existing folder is left as it is. Errors: "mkdir
// <path>: ..." (ENOTDIR for a file in the way).
base::Error MkdirAll(const std::string& dir, unsigned mode,
                     platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::fileio
