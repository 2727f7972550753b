// Files written in place with a given mode, and folders made with one.
#include "companion/internal/fileio/fileio.h"

namespace qv::fileio {

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode,
                          platform::FileSystem& fs) {
  return fs.WriteFileMode(path, data, mode);
}

base::Error MkdirAll(const std::string& dir, unsigned mode, platform::FileSystem& fs) {
  return fs.MakeDirsMode(dir, mode);
}

}  // namespace qv::fileio
