// POSIX helpers shared by the Linux implementations of the file system.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform::internal {

// open(2), tried again when a signal interrupts it.
inline int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// open(2) of a file that the program writes, never through a link: a
// symbolic link standing at `path`, or a name that the file shares with
// others (a hard link), is removed, not what it names, and the file is
// made anew in its place; something planted there again meanwhile fails the
// open (EEXIST). `flags` hold O_CREAT; O_TRUNC is applied only once the
// file is known to be the program's own. Opened without blocking: a FIFO
// in the file's place fails at once (ENXIO: no reader) or opens, and then,
// as a device, is left uncut for the caller to refuse (IsRegularFd).
inline int OpenNoLink(const char* path, int flags, mode_t mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenRetry(path, attempt == 0 ? flags : flags | O_EXCL, mode);
    if (fd < 0) {
      struct stat ls;
      if (attempt > 0 || errno != ELOOP || ::lstat(path, &ls) != 0 || !S_ISLNK(ls.st_mode)) {
        return -1;
      }
    } else {
      struct stat st;
      const bool known = ::fstat(fd, &st) == 0;
      if (attempt > 0 || !known || !S_ISREG(st.st_mode) || st.st_nlink <= 1) {
        const bool regular = !known || S_ISREG(st.st_mode);
        if (truncate && regular && ::ftruncate(fd, 0) != 0) {
          const int code = errno;
          ::close(fd);
          errno = code;
          return -1;
        }
        return fd;
      }
      ::close(fd);
    }
    if (::unlink(path) != 0) return -1;
  }
  return -1;
}

// Whether `fd` is open on a regular file (not a folder, FIFO, socket or
// device).
inline bool IsRegularFd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The failure to open `path` with `code`: one that only a folder, a FIFO,
// a socket or a device gives (EISDIR for writing; ENXIO: no reader, no
// device) says so.
inline base::Error OpenError(const std::string& path, int code) {
  if (code == ENXIO || code == EISDIR) return base::Errorf("open %s: %w", path, ErrNotRegular);
  return PathError("open", path, code);
}

// Writes all of `data` to `fd`, tried again when a signal interrupts it:
// "write <path>: ...".
inline base::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace qv::platform::internal
