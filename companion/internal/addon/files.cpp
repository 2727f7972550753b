// Path helpers of the addon's file work.
#include "companion/internal/addon/files.h"

namespace qv::addon {

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

}  // namespace qv::addon
