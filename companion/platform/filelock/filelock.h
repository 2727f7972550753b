// An exclusive, non-waiting lock on a file, held while the file is open.
//
//   auto f = platform::LockedFile::Open(path);      // created 0600 when missing
//   base::Error err = (*f)->TryLock();             // ErrLockHeld: someone has it
//   (*f)->Replace("1234\n");                        // cut to 0 and write at the start
//
// The lock belongs to this open file, not to the process: a second open of
// the same file, in this process or another, sees it as held. The system
// drops it when the file is closed or the process ends in any way. (On
// Windows: LockFileEx on the first byte, exclusive and fail-immediately.)
//
// May use: base, platform/fileid, platform/syserr, platform/win32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::platform {

// Another open file holds the lock.
extern const base::Error ErrLockHeld;

class LockedFile {
 public:
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens `path` for reading and writing, created owner-only when missing,
  // never through a link (one standing there is replaced by a new file),
  // and without waiting. Errors: anything but a regular file there (a
  // folder, a FIFO, a device), "open <path>: not a regular file"
  // (ErrNotRegular of platform/fileid); the system's ("open <path>: ...").
  static base::Result<std::unique_ptr<LockedFile>> Open(const std::string& path);

  // Takes the lock without waiting. Errors: ErrLockHeld; the system's.
  base::Error TryLock();
  base::Error Unlock();
  // Cuts the file to length 0 and writes `data` at its start.
  base::Error Replace(std::string_view data);
  // Closes the file (dropping the lock). Later calls fail.
  base::Error Close();

 private:
  // `handle` is the system's: a file descriptor on Linux, a HANDLE on
  // Windows; kClosed once closed.
  static constexpr intptr_t kClosed = -1;
  LockedFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_;
};

}  // namespace qv::platform
