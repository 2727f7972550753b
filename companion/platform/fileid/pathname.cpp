// Path names on std::filesystem, the same on Linux and Windows.
#include "companion/platform/fileid/pathname.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"

namespace qv::platform {

namespace fs = std::filesystem;

std::string WorkingDir() {
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  return ec ? std::string() : cwd;
}

std::string TempDir() {
  std::error_code ec;
  std::string temp = fs::temp_directory_path(ec).string();
  return ec ? std::string() : temp;
}

std::string CleanPath(const std::string& p) {
  return fs::path(p).lexically_normal().generic_string();
}

std::string AbsolutePath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) abs = fs::path(p);
  return abs.lexically_normal().generic_string();
}

base::Result<std::string> ResolvedPath(const std::string& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(p), ec);
  if (ec) return base::Fail(base::Errorf("resolve %s: %s", p, ec.message()));
  return real.generic_string();
}

bool IsRootPath(const std::string& p) {
  fs::path path(p);
  return path == path.root_path() || !path.has_relative_path();
}

std::string ParentDir(const std::string& p) { return fs::path(p).parent_path().string(); }

}  // namespace qv::platform
