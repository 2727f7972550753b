// Runs on Linux and, built with mingw-w64, under Wine.
#include "companion/platform/fileid/tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companion/platform/fileid/ops.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesEverythingButWhatLinksPointTo) {
  // A folder of this run's own: another user's or another suite's run
  // beside this one never shares it.
  auto made = MakeTempDir(fs::temp_directory_path().string(), "qv-tree-test-", 0700);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  fs::path root = *made;
  fs::path keep = root / "outside";
  fs::path tree = root / "Quorvane";
  fs::create_directories(keep);
  fs::create_directories(tree / "logs" / "deep");
  std::ofstream(keep / "precious.txt") << "keep me";
  std::ofstream(tree / "quorvane-companion.exe") << "exe";
  std::ofstream(tree / "logs" / "deep" / "a.log") << "log";
  fs::permissions(tree / "logs" / "deep" / "a.log", fs::perms::owner_read);  // read-only
  bool linked = false;
#ifdef _WIN32
  linked = CreateSymbolicLinkW((tree / "link").wstring().c_str(), keep.wstring().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) != 0;
#else
  fs::create_directory_symlink(keep, tree / "link");
  linked = true;
#endif
  ASSERT_FALSE(RemoveTree(tree.string()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(keep / "precious.txt")) << "linked: " << linked;
  EXPECT_FALSE(RemoveTree(tree.string()));  // already gone: success
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv::platform
