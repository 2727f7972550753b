// lstat tells links apart; the walk removes a folder's entries, then the folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "companion/platform/filetree/filetree.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

EntryKind KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::kNone;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

base::Error RemoveTree(const std::string& path) {
  EntryKind kind = KindOf(path);
  if (kind == EntryKind::kNone) return {};
  if (kind == EntryKind::kFolder) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return PathError("open", path, errno);
    base::Error first;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      base::Error err = RemoveTree(path + "/" + name);
      if (err && !first) first = err;
    }
    ::closedir(d);
    if (first) return first;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return {};
}

}  // namespace qv::platform
