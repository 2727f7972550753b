// POSIX helpers shared by the Linux implementations of the file system.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

namespace qv::platform::internal {

// open(2), tried again when a signal interrupts it.
inline int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace qv::platform::internal
