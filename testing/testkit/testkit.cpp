/*
 * Asks the platform layer for file modes, temporary folders and the program's own path, and shapes
 * the answers for tests.
 */
#include "testing/testkit/testkit.h"

#include <algorithm>
#include <filesystem>

#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/tree.h"
#include "companion/platform/process/process.h"

namespace qv::testing {

unsigned ModeOf(const std::string& path) {
  // A failed Stat becomes ~0u, which equals none of the header's mode constants, so a comparison
  // with them fails.
  auto st = platform::SystemFileSystem().Stat(path);
  return st ? st->Mode : ~0u;
}

std::string Native(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

base::Result<std::string> MakeTestDir(std::string_view prefix) {
  return platform::MakeTempDir(std::filesystem::temp_directory_path().string(), prefix, 0700);
}

void RemoveTestDir(const std::string& dir) { (void)platform::RemoveTree(dir); }

base::Result<std::string> HelperProgram(std::string_view folder, std::string_view name) {
  auto self = platform::SelfExecutable();
  if (!self) return base::Fail(self.error());
  // The four steps up drop the test's name, its component, "internal" and "companion":
  // <build>/companion/internal/shell/t gives <build>.
  const std::filesystem::path build =
      std::filesystem::path(*self).parent_path().parent_path().parent_path().parent_path();
  return (build / "testing" / folder / name).string();
}

}  // namespace qv::testing
