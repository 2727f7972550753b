// mkdir, unlink and rename for the queue on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "companion/internal/queue/files.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::queue::internal {

// Recurses up to the nearest ancestor that exists, then creates the missing folders from the top
// down as the calls return.
base::Error mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return platform::PathError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are skipped: for "a/b//", last is 2 and slash is 1, so the parent is "a".
  size_t last = path.find_last_not_of('/');
  size_t slash = last == std::string::npos ? std::string::npos : path.rfind('/', last);
  // A bare relative name or a folder directly under "/" has no parent to create, which ends the
  // recursion.
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = mkdirAll(path.substr(0, slash))) return err;
  }
  // EEXIST covers a folder that another process created after the stat.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return platform::PathError("mkdir", path, errno);
  }
  return {};
}

base::Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return platform::PathError("remove", path, errno);
  }
  return {};
}

base::Error renameFile(const std::string& from, const std::string& to) {
  // POSIX rename replaces `to` in one step, so a reader sees either the old file or the new one.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // Names only `from`, even when `to` caused the failure.
    return platform::PathError("rename", from, errno);
  }
  return {};
}

}  // namespace qv::queue::internal
