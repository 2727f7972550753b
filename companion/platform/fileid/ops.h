// The rest of the file system, on the machine's disk: new files that never
// follow a link, files and folders made with a given mode, temporary names,
// renames, links (symbolic and hard ones made, and looked at without
// following them), modes,
// times and folder syncs. The components call these
// in place of the system's own calls, so that every one of them builds and
// runs on Windows too.
//
//   auto f = platform::CreateNew(dir + "/QuorvaneInbox.lua.tmp", 0644);
//   if (!f) return f.error();                 // a link planted there: "File exists"
//   if (base::Error err = (*f)->Write(bytes)) return err;
//   if (base::Error err = (*f)->Sync()) return err;
//   if (base::Error err = (*f)->Close()) return err;
//
// New files: `CreateNew` makes a file that did not exist, and fails when
// anything at all stands at the path, a link above all (Linux:
// O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW with
// FILE_FLAG_OPEN_REPARSE_POINT), so a write into a folder that someone else
// can write to (the game's) never lands in a file a planted link names.
// `CreateTemp`, `MakeTempDir` and FileSystem::WriteAtomic make their
// temporary names the same way.
//
// Modes: permission bits as on Linux (0644, 0755, 0600); the process's
// umask applies to a new file or folder until `SetMode` or `Chmod` sets the
// bits exactly. On Windows a file's access is its folder's (the user's
// profile keeps it to the owner) and the bits are not kept: `Chmod` only
// sets or clears the read-only attribute from the owner's write bit, and a
// stat reports 0666, or 0444 for a read-only file.
//
// Errors are the system's, as platform::PathError and WindowsPathError make
// them ("open <path>: File exists"); platform::IsExist tells a path that is
// taken, platform::IsNotExist a missing one.
//
// May use: base, platform/syserr, platform/win32.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::platform {

// Creates `path` as a new file with `mode`, and opens it for writing.
// Fails when anything stands at `path`, a link or a dangling link included,
// which is never followed: "open <path>: File exists" (IsExist).
base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path, unsigned mode);

struct TempFile {
  std::string Path;
  std::unique_ptr<WritableFile> File;
};

// A new file `<dir>/<prefix><digits><suffix>`, made by CreateNew under the
// first free name of a random run of digits.
base::Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix,
                                  std::string_view suffix, unsigned mode);

// A new folder `<dir>/<prefix><digits>` with `mode`, under the first free
// name of a random run of digits; its path.
base::Result<std::string> MakeTempDir(const std::string& dir, std::string_view prefix,
                                      unsigned mode);

// Writes `data` to `path` in place (created, or truncated when it exists),
// flushes it to disk and gives it exactly `mode`. Never through a link: a
// symbolic link at `path` (any reparse point on Windows), or a name the
// file shares with others (a hard link), is removed, not what it names,
// and the file made anew. Without waiting: a folder, a FIFO or a device at
// `path` is refused at once, untouched ("open <path>: not a regular
// file", ErrNotRegular). Errors: "open|write|chmod|sync|close <path>:
// ...".
base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode);

// Creates the one folder `path` with `mode`. "mkdir <path>: ..."; IsExist
// when anything stands there already.
base::Error MakeDir(const std::string& path, unsigned mode);

// Creates `path` and its missing parents with `mode` (split at "/" and, on
// Windows, "\\"); an existing folder is left as it is. A file in the way:
// "mkdir <path>: Not a directory".
base::Error MakeDirsMode(const std::string& path, unsigned mode);

// Renames `from` to `to`, replacing a file at `to`: "rename <from> <to>:
// <reason>", with a missing `from` accepted by IsNotExist.
base::Error Move(const std::string& from, const std::string& to);

// Sets the permission bits of `path` (following a link). "chmod <path>: ...".
base::Error Chmod(const std::string& path, unsigned mode);

// Flushes a folder's entries (a rename into it) to the disk; a file system
// that cannot sync a folder is no failure. Nothing to do on Windows, whose
// renames are written through. "sync <path>: ...".
base::Error SyncDir(const std::string& dir);

// What stands at `path` itself, never following a link: for a link (on
// Windows any reparse point: a symbolic link or a junction) `IsLink` is
// set and `IsDir` and `IsRegular` are not. "stat <path>: ...".
base::Result<FileInfo> LinkStat(const std::string& path);

// Makes a symbolic link at `path` that holds `target`. "symlink <path>: ...".
base::Error MakeLink(const std::string& target, const std::string& path);

// Makes `path` another name (a hard link) of the existing file `target`,
// a link that Windows lets any user make. "link <path>: ...".
base::Error MakeHardLink(const std::string& target, const std::string& path);

// Sets the modification time (and the access time) of `path`. "touch <path>: ...".
base::Error SetModTime(const std::string& path, base::Time t);

}  // namespace qv::platform
