// The file system: file identity, reading files that another program keeps
// writing, and the companion's own writes (atomic replacement, folders,
// removal, renames, the appended log file).
//
// Every component that touches the disk takes a `FileSystem&` (or has one
// in its options), defaulting to the machine's, so that tests run it on the
// in-memory fake of testing/fakefs, with injected failures, and a Windows
// implementation drops in:
//
//   platform::FileSystem& fs = platform::SystemFileSystem();
//   base::Result<platform::FileInfo> info = fs.Stat("/games/wow/Logs/WoWCombatLog.txt");
//   if (info && platform::SameFile(*info, before)) ...
//   base::Error err = fs.WriteAtomic(dir + "/state.json", bytes, {.Prefix = ".state-"});
//
// Reads and the writes of the program's own files open regular files only,
// without blocking: a folder, a FIFO or a device where a file should be is
// refused at once ("open <path>: not a regular file", testable with
// `Is(ErrNotRegular)`) instead of freezing the caller or writing into it.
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
//
// The machine's other file operations (new files that never follow a link,
// files and folders with a given mode, renames, links, modes, times,
// folder syncs) are in ops.h beside this header.
//
// May use: base, platform/syserr, platform/win32.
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

// "not a regular file": a read of a folder, FIFO, socket or device.
extern const base::Error ErrNotRegular;

// "file too large": a whole-file read of a file longer than its limit.
extern const base::Error ErrTooLarge;

struct FileId {
  uint64_t Volume = 0;  // device number / volume serial number
  uint64_t Index = 0;   // inode number / file index
  int64_t BirthNs = 0;  // creation time in ns since 1970; 0 when unknown
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  int64_t Size = 0;
  base::Time ModTime;
  bool IsDir = false;
  bool IsRegular = false;  // a plain file (not a folder, FIFO, socket or device)
  bool IsLink = false;     // a link itself (LinkStat only; Stat follows links)
  unsigned Mode = 0;       // permission bits (07777); see ops.h for Windows
  FileId ID;
};

// Whether the two looks saw the same file (not merely the same path).
inline bool SameFile(const FileInfo& a, const FileInfo& b) { return a.ID == b.ID; }

// The outcome of one `ReadAt`: the bytes read and, when fewer than asked
// were read, why (`ErrEOF` at the end of the file, else the system's error).
struct ReadOutcome {
  size_t N = 0;
  base::Error Err;
};

// A file open for reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `n` bytes at `offset` into `buf`, repeating short reads
  // until `n` bytes are in or the file ends. `Err` is set exactly when
  // fewer than `n` bytes were read.
  virtual ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

// A file open for appending: the companion's log. Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes `data` at the end of the file, with one write call where the
  // system allows it, so records never interleave.
  virtual base::Error Append(std::string_view data) = 0;
  // Flushes what was written to the disk.
  virtual base::Error Sync() = 0;
  // The file's size now.
  virtual base::Result<int64_t> Size() = 0;
};

// A new file open for writing. Closed when destroyed (an error of that
// close is lost: call Close to see it).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of what was written. "write <path>: ...".
  virtual base::Error Write(std::string_view data) = 0;
  // Flushes what was written to the disk. "sync <path>: ...".
  virtual base::Error Sync() = 0;
  // Gives the open file exactly the permission bits `mode`. "chmod <path>: ...".
  virtual base::Error SetMode(unsigned mode) = 0;
  // Closes the file; later calls do nothing. "close <path>: ...".
  virtual base::Error Close() = 0;
};

// How `WriteAtomic` names and protects its temporary file.
struct AtomicOptions {
  // The temporary file is <folder of the target>/<Prefix><digits><Suffix>.
  std::string_view Prefix = ".tmp-";
  std::string_view Suffix = "";
  // Make the file owner-only right after creating it, before any byte is
  // written (the settings file holds the device token), instead of after
  // closing it. The result is owner-only (0600) either way.
  bool ModeFirst = false;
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
  // Refuses anything but a regular file (ErrNotRegular), without blocking.
  virtual base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) = 0;

  // The whole file, at most `max` bytes (ErrTooLarge past it: "read
  // <path>: file too large"). Errors: OpenRead's, "read <path>: ...".
  base::Result<std::string> ReadFile(const std::string& path, int64_t max = kReadFileMax);
  static constexpr int64_t kReadFileMax = int64_t{1} << 30;

  // Replaces `target` atomically: a new temporary file beside it (never an
  // existing file) is written, flushed to disk, closed, made owner-only and
  // renamed over the target, and then the folder is flushed too, so that
  // the new content survives a power cut once this returns. On any failure
  // the temporary file is deleted and the target keeps its previous
  // content. Errors are the system's, unwrapped ("open <tmp>: ...", "write
  // <tmp>: ...", "sync <tmp>: ...", "rename <tmp> <target>: ...").
  virtual base::Error WriteAtomic(const std::string& target, std::string_view data,
                                  AtomicOptions o = {}) = 0;

  // Creates `path` and its missing parents, owner-only (0700). An existing
  // folder is fine; a file in the way is "mkdir <path>: Not a directory".
  virtual base::Error MakeDirs(const std::string& path) = 0;

  // Deletes a file, a read-only one too; one that is already gone is no
  // failure. Error: "remove <path>: ...".
  virtual base::Error Remove(const std::string& path) = 0;

  // Renames `from` to `to`, replacing `to`. A missing `from` gives an error
  // that IsNotExist accepts. Error: "rename <from>: ...".
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;

  // Opens `path` for appending, creating it when missing, and makes it
  // owner-only (0600) even when it already existed with a wider mode.
  // Never through a link: as WriteFileMode of ops.h, a link at `path` is
  // replaced by a new file; anything else but a regular file there is
  // ErrNotRegular.
  virtual base::Result<std::unique_ptr<AppendFile>> OpenAppend(const std::string& path) = 0;

  // The writes with a given mode, for files in folders that the game or a
  // release owns; on the machine's disk they are ops.h's functions of the
  // same names. `CreateNew` makes a new file, never through a link, and
  // fails when anything stands at `path` ("open <path>: File exists").
  virtual base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                                unsigned mode) = 0;
  // Writes `data` to `path` in place (created or truncated), never
  // through a link, flushes it and gives it exactly `mode`.
  virtual base::Error WriteFileMode(const std::string& path, std::string_view data,
                                    unsigned mode) = 0;
  // Creates `path` and its missing parents with `mode`.
  virtual base::Error MakeDirsMode(const std::string& path, unsigned mode) = 0;
};

// The machine's file system. Lives for the whole program; safe to use from
// any thread.
FileSystem& SystemFileSystem();

}  // namespace qv::platform
