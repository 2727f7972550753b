// lstat tells links apart.
#include <sys/stat.h>

#include "companion/platform/filetree/filetree.h"

namespace qv::platform {

EntryKind KindOf(const std::string& path) {
  struct stat st {};
  // Any lstat failure counts here, a folder on the way that may not be searched as much as a
  // missing name.
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::kNone;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

}  // namespace qv::platform
