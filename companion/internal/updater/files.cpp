// File helpers on the platform's file system (kinds and removal are the
// platform's too).
#include "companion/internal/updater/files.h"

#include "companion/platform/fileid/ops.h"

namespace qv::updater {

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  return platform::MakeDirsMode(dir, mode);
}

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  return platform::WriteFileMode(path, data, mode);
}

}  // namespace qv::updater
