// Path helpers of the addon's file work.
#include "companion/internal/addon/files.h"

#include "companion/platform/fileid/pathname.h"

namespace qv::addon {

std::string folderOf(const std::string& path) {
  std::string folder = platform::ParentDir(path);
  return folder.empty() ? "." : folder;
}

}  // namespace qv::addon
