// File helpers on POSIX calls (kinds and removal are the platform's).
#include "companion/internal/updater/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "companion/platform/syserr/syserr.h"

namespace qv::updater {

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return platform::PathError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = MkdirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return platform::PathError("mkdir", dir, errno);
  return {};
}

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return platform::PathError("open", path, errno);
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return platform::PathError("write", path, code);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fchmod(fd, mode) != 0) {
    int code = errno;
    ::close(fd);
    return platform::PathError("chmod", path, code);
  }
  if (::close(fd) != 0) return platform::PathError("close", path, errno);
  return {};
}

}  // namespace qv::updater
