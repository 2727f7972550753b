// Files written in place with a given mode, and folders made with one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "companion/internal/fileio/fileio.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::fileio {

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return platform::PathError("open", path, errno);
  auto fail = [&](std::string_view op, int code) {
    ::close(fd);
    return platform::PathError(op, path, code);
  };
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) return platform::PathError("close", path, errno);
  return {};
}

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return platform::PathError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = MkdirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return platform::PathError("mkdir", dir, errno);
  return {};
}

}  // namespace qv::fileio
