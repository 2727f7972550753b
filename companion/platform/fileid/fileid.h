// File identity and reading of files that another program keeps writing.
//
// The log watcher looks at the game's combat log and reads what was
// appended, while the game holds the file open for writing. Everything it
// needs of the system goes through `FileSystem`, so that tests run it on an
// in-memory fake and a Windows implementation drops in:
//
//   platform::FileSystem& fs = platform::SystemFileSystem();
//   base::Result<platform::FileInfo> info = fs.Stat("/games/wow/Logs/WoWCombatLog.txt");
//   if (info && platform::SameFile(*info, before)) ...
//
// Identity: two looks at a path see the same file when their `FileId`s are
// equal. On Linux the id is the device and inode number plus the birth time
// (statx), since a freed inode number can be given to the next file created
// at once; where the file system keeps no birth time it is 0 on both sides
// and only device and inode are compared. On Windows it is the volume serial
// number and the file index, and files are opened with read, write and
// delete sharing so the game is never blocked.
//
// Errors are the system's, as platform::PathError makes them ("open
// /x/y.txt: Permission denied"); `platform::IsNotExist(err)` tells a missing
// file or folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

// "EOF": a read that reached the end of the file before it was done.
extern const base::Error ErrEOF;

struct FileId {
  uint64_t volume = 0;  // device number / volume serial number
  uint64_t index = 0;   // inode number / file index
  int64_t birthNs = 0;  // creation time in ns since 1970; 0 when unknown
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  int64_t size = 0;
  base::Time modTime;
  bool isDir = false;
  FileId id;
};

// Whether the two looks saw the same file (not merely the same path).
inline bool SameFile(const FileInfo& a, const FileInfo& b) { return a.id == b.id; }

// The outcome of one `ReadAt`: the bytes read and, when fewer than asked
// were read, why (`ErrEOF` at the end of the file, else the system's error).
struct ReadOutcome {
  size_t n = 0;
  base::Error err;
};

// A file open for reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `n` bytes at `offset` into `buf`, repeating short reads
  // until `n` bytes are in or the file ends. `err` is set exactly when
  // fewer than `n` bytes were read.
  virtual ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The names (not paths) of the entries of folder `dir`, in no particular
  // order, without "." and "..".
  virtual base::Result<std::vector<std::string>> ListDir(const std::string& dir) = 0;

  // Size, modification time, kind and identity of `path`, following links.
  // They must be current while another program keeps the file open and
  // appends to it (on Windows, read through a handle opened with full
  // sharing: a folder listing's copy of them lags behind).
  virtual base::Result<FileInfo> Stat(const std::string& path) = 0;

  // Opens `path` for reading, sharing it with writers (and, on Windows, with
  // a program that deletes or renames it). The caller owns the handle.
  virtual base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) = 0;
};

// The machine's file system. Lives for the whole program; safe to use from
// any thread.
FileSystem& SystemFileSystem();

}  // namespace qv::platform
