#include <filesystem>

#include "companion/platform/fileid/tree.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

// std::filesystem removes a symbolic link itself, never its target.
base::Error RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return PathError("remove", path, ec.value());
  return {};
}

}  // namespace qv::platform
