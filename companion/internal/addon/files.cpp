// Path helpers of the addon's file work.
#include "companion/internal/addon/files.h"

namespace qv::addon {

std::string folderOf(const std::string& path) {
  std::string folder = platform::ParentDir(path, kGamePaths);
  return folder.empty() ? "." : folder;
}

std::string besideOf(const std::string& path, std::string_view name) {
  const std::string base = platform::BaseName(path, kGamePaths);
  // Cuts off only the base name, so the separator stays: "x\a.lua" with "b.lua" gives "x\b.lua",
  // and a bare "a.lua" gives "b.lua".
  std::string out = path.substr(0, path.size() - base.size());
  out.append(name);
  return out;
}

}  // namespace qv::addon
