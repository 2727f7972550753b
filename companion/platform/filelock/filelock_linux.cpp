// flock(2) locks: they belong to the open file description, so a second
// open() in the same process conflicts as one in another process does.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/filelock/filelock.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

const base::Error ErrLockHeld = base::Error::New("the lock is held by another process");

namespace {
int fdOf(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

LockedFile::~LockedFile() {
  if (handle_ != kClosed) ::close(fdOf(handle_));
}

base::Result<std::unique_ptr<LockedFile>> LockedFile::Open(const std::string& path) {
  // Never through a link: the lock file is written (the holder's process
  // id), so a link planted in its place is removed and the file made anew.
  // Without blocking, and a regular file only: a FIFO, a socket or a
  // device in its place is refused at once.
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags, 0600);
  struct stat st;
  if ((fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ||
      (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)) {
    if (fd >= 0) ::close(fd);
    fd = ::unlink(path.c_str()) == 0 ? ::open(path.c_str(), kFlags | O_EXCL, 0600) : -1;
  }
  if (fd < 0 && (errno == ENXIO || errno == EISDIR))
    return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
  }
  return std::unique_ptr<LockedFile>(new LockedFile(path, fd));
}

base::Error LockedFile::TryLock() {
  if (::flock(fdOf(handle_), LOCK_EX | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) return ErrLockHeld;
  return PathError("lock", path_, errno);
}

base::Error LockedFile::Unlock() {
  if (::flock(fdOf(handle_), LOCK_UN) != 0) return PathError("unlock", path_, errno);
  return {};
}

base::Error LockedFile::Replace(std::string_view data) {
  if (::ftruncate(fdOf(handle_), 0) != 0) return PathError("truncate", path_, errno);
  while (!data.empty()) {
    ssize_t n = ::pwrite(fdOf(handle_), data.data(), data.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    if (static_cast<size_t>(n) == data.size()) break;
    return PathError("write", path_, EIO);
  }
  return {};
}

base::Error LockedFile::Close() {
  if (handle_ == kClosed) return PathError("close", path_, EBADF);
  int rc = ::close(fdOf(handle_));
  handle_ = kClosed;
  if (rc != 0) return PathError("close", path_, errno);
  return {};
}

}  // namespace qv::platform
