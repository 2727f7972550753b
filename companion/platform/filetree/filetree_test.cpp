/*
 * Builds a small tree of real entries under /tmp and checks the kind reported for a folder, a
 * file, three symbolic links, a FIFO and a missing name. The fixture makes a fresh root for the
 * test and deletes it afterwards.
 */
#include "companion/platform/filetree/filetree.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/qv-filetree-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << "x";
  }
  std::string root_;
};

TEST_F(FileTreeTest, KindsNeverFollowLinks) {
  write("folder/file");
  fs::create_directory_symlink(root_ + "/folder", root_ + "/dirlink");
  fs::create_symlink(root_ + "/folder/file", root_ + "/filelink");
  // The target does not exist: a lookup that followed the link would fail and give kNone.
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  ::mkfifo((root_ + "/fifo").c_str(), 0600);
  EXPECT_EQ(KindOf(root_ + "/folder"), EntryKind::kFolder);
  EXPECT_EQ(KindOf(root_ + "/folder/file"), EntryKind::kFile);
  EXPECT_EQ(KindOf(root_ + "/dirlink"), EntryKind::kLink);
  EXPECT_EQ(KindOf(root_ + "/filelink"), EntryKind::kLink);
  EXPECT_EQ(KindOf(root_ + "/dangling"), EntryKind::kLink);
  EXPECT_EQ(KindOf(root_ + "/fifo"), EntryKind::kOther);
  EXPECT_EQ(KindOf(root_ + "/missing"), EntryKind::kNone);
}

}  // namespace
}  // namespace qv::platform
