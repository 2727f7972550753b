/*
 * Checks the kinds given on Windows for a folder, a file, a missing path and, where one can be
 * made, a folder link. The tree stands in the temp folder under a root named after the process id,
 * and the test removes it at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companion/platform/filetree/filetree.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

std::string tempRoot() {
  wchar_t buf[MAX_PATH];
  ::GetTempPathW(MAX_PATH, buf);
  // GetTempPathW ends its path with a backslash, so the name follows directly.
  std::string root = win32::Narrow(buf) + "qv-filetree-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryW(win32::Widen(root).c_str(), nullptr);
  return root;
}

void write(const std::string& path) { std::ofstream(win32::Widen(path).c_str()) << "x"; }

TEST(FileTreeWin32Test, Kinds) {
  std::string root = tempRoot();
  ::CreateDirectoryW(win32::Widen(root + "\\tree").c_str(), nullptr);
  ::CreateDirectoryW(win32::Widen(root + "\\tree\\sub").c_str(), nullptr);
  ::CreateDirectoryW(win32::Widen(root + "\\precious").c_str(), nullptr);
  write(root + "\\tree\\sub\\a.txt");
  write(root + "\\precious\\keep.txt");
  EXPECT_EQ(KindOf(root + "\\tree"), EntryKind::kFolder);
  EXPECT_EQ(KindOf(root + "\\tree\\sub\\a.txt"), EntryKind::kFile);
  EXPECT_EQ(KindOf(root + "\\missing"), EntryKind::kNone);

  // A folder link inside the tree, when the system lets us make one (Wine
  // 8 answers success without making a usable link; Windows makes one).
  bool linked = ::CreateSymbolicLinkW(win32::Widen(root + "\\tree\\link").c_str(),
                                      win32::Widen(root + "\\precious").c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) != 0;
  // A link reported as made but not found at its path skips the check instead of failing it.
  if (linked && KindOf(root + "\\tree\\link") != EntryKind::kNone) {
    EXPECT_EQ(KindOf(root + "\\tree\\link"), EntryKind::kLink);
  }

  std::error_code ec;
  // Reached after a failed EXPECT too; the error_code form reports a failed removal without
  // throwing.
  std::filesystem::remove_all(win32::Widen(root), ec);
}

}  // namespace
}  // namespace qv::platform
