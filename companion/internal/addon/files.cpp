// Small file operations of the addon's writes to the game's folders.
#include "companion/internal/addon/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "companion/platform/syserr/syserr.h"

namespace qv::addon {

// Creates or truncates `path` with `mode` and writes `data`, flushed.
base::Error writeWhole(const std::string& path, std::string_view data, unsigned mode, bool exactMode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return platform::PathError("open", path, errno);
  if (exactMode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int code = errno;
    ::close(fd);
    return platform::PathError("chmod", path, code);
  }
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
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return platform::PathError("sync", path, code);
  }
  if (::close(fd) != 0) return platform::PathError("close", path, errno);
  return {};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

base::Error makeFolders(const std::string& folder) {
  for (size_t at = folder.find_first_of("/\\", 1); ; at = folder.find_first_of("/\\", at + 1)) {
    const std::string made = folder.substr(0, at);
    if (!made.empty() && ::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
      return platform::PathError("mkdir", made, errno);
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return platform::PathError("mkdir", folder, errno);
  if (!S_ISDIR(st.st_mode)) return platform::PathError("mkdir", folder, ENOTDIR);
  return {};
}

}  // namespace qv::addon
