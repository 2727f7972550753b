// Thin forwarding to the file system's atomic write and whole-file read.
#include "companion/internal/fileio/fileio.h"

namespace qv::fileio {

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error WriteAtomic(const std::string& target, std::string_view data, TempName temp,
                        platform::FileSystem& fs) {
  return fs.WriteAtomic(
      target, data, {.Prefix = temp.Prefix, .Suffix = temp.Suffix, .ModeFirst = temp.ModeFirst});
}

base::Result<std::string> ReadFile(const std::string& path, platform::FileSystem& fs) {
  return fs.ReadFile(path);
}

}  // namespace qv::fileio
