/*
 * Tests the file-backed registry store in a fresh temporary folder for each test, passed as the
 * root so that the user's own store is not touched. Keys are made with CreateFileKey first, since
 * an opener only finds existing ones.
 */
#include "companion/platform/registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "companion/platform/syserr/syserr.h"

namespace qv::platform {
namespace {

const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane";

class FileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/qv-registry-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(FileRegistryTest, MissingKeyIsErrNoSuchKey) {
  auto key = FileKeyOpener(root_)(kKey);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().Is(ErrNoSuchKey));
}

TEST_F(FileRegistryTest, ValuesRoundTripAndSurviveReopening) {
  ASSERT_FALSE(CreateFileKey(root_, kKey));
  auto open = FileKeyOpener(root_);
  auto key = open(kKey);
  ASSERT_TRUE(key) << key.error().Message();
  auto missing = (*key)->GetString("DisplayVersion");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  ASSERT_FALSE((*key)->SetString("DisplayVersion", "0.2.66"));
  ASSERT_FALSE((*key)->SetString("InstallLocation", "C:\\Users\\a\\Programs"));
  ASSERT_FALSE((*key)->Close());
  EXPECT_FALSE((*key)->GetString("DisplayVersion"));  // closed

  // A second key object has to find the values on disk.
  auto again = open(kKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(*(*again)->GetString("DisplayVersion"), "0.2.66");
  EXPECT_EQ(*(*again)->GetString("InstallLocation"), "C:\\Users\\a\\Programs");
}

TEST_F(FileRegistryTest, PathsThatLeaveTheStoreAreRefused) {
  // In order: empty, a leading separator, climbing out, an empty middle part, and a "." part.
  for (const std::string path : {"", "\\Software", "Software\\..\\..\\etc", "a\\\\b", "./a"}) {
    SCOPED_TRACE(path);
    auto key = FileKeyOpener(root_)(path);
    ASSERT_FALSE(key);
    // A refused path must not look like a key that is merely missing.
    EXPECT_FALSE(key.error().Is(ErrNoSuchKey));
    EXPECT_TRUE(CreateFileKey(root_, path));
  }
}

}  // namespace
}  // namespace qv::platform
