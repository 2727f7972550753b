// File helpers on POSIX calls; removal walks with KindOf (lstat) so it
// never follows a link out of the tree it removes.
#include "companion/internal/updater/files.h"

#include <dirent.h>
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

Kind KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::kNone;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  return Kind::kOther;
}

base::Error RemoveAll(const std::string& path) {
  Kind kind = KindOf(path);
  if (kind == Kind::kNone) return {};
  if (kind == Kind::kFolder) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return platform::PathError("open", path, errno);
    base::Error first;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      base::Error err = RemoveAll(path + "/" + name);
      if (err && !first) first = err;
    }
    ::closedir(d);
    if (first) return first;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
      return platform::PathError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return platform::PathError("remove", path, errno);
  return {};
}

}  // namespace qv::updater
