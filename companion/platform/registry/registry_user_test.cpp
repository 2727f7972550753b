// The current user's hive through the facility, on the system it runs on:
// the file store under a temporary XDG_CONFIG_HOME on Linux, HKCU on
// Windows (a key of the test's own, removed at the end).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "companion/platform/registry/registry.h"
#include "companion/platform/syserr/syserr.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qv::platform {
namespace {

class UserHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    char tmpl[] = "/tmp/qv-hive-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
#endif
    key_ = "Software\\QuorvaneTest\\" + std::to_string(::getpid()) + "\\Uninstall\\Quorvane";
  }
  void TearDown() override {
    (void)DeleteUserKey("Software\\QuorvaneTest");
#ifndef _WIN32
    std::filesystem::remove_all(root_);
#endif
  }
  std::string root_, key_;
};

TEST_F(UserHiveTest, CreateWriteReadDeleteRoundTrip) {
  auto missing = OpenUserKey(key_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoSuchKey)) << missing.error().Message();

  auto made = CreateUserKey(key_);
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_FALSE((*made)->SetString("DisplayName", "Quorvane Companion"));
  ASSERT_FALSE((*made)->SetString("DisplayName", "Quorvane"));  // replaced
  ASSERT_FALSE((*made)->SetString("InstallLocation", "C:\\Users\\Zoë\\Programs\\Quorvane"));
  ASSERT_FALSE((*made)->SetDword("EstimatedSize", 20480));
  ASSERT_FALSE((*made)->Close());

  auto key = OpenUserKey(key_);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(*(*key)->GetString("DisplayName"), "Quorvane");
  EXPECT_EQ(*(*key)->GetString("InstallLocation"), "C:\\Users\\Zoë\\Programs\\Quorvane");
  EXPECT_EQ(*(*key)->GetDword("EstimatedSize"), 20480u);
  auto size = (*key)->GetString("EstimatedSize");
  EXPECT_FALSE(size);  // a number is not text
  auto name = (*key)->GetDword("DisplayName");
  ASSERT_FALSE(name);  // nor text a number
  EXPECT_NE(name.error().Message().find("is not a number"), std::string::npos);
  EXPECT_TRUE(IsNotExist((*key)->GetDword("NoRepair").error()));
  auto none = (*key)->GetString("Publisher");
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNotExist(none.error())) << none.error().Message();
  ASSERT_FALSE((*key)->DeleteValue("DisplayName"));
  ASSERT_FALSE((*key)->DeleteValue("DisplayName"));  // already gone: success
  EXPECT_FALSE((*key)->GetString("DisplayName"));
  ASSERT_FALSE((*key)->Close());

  ASSERT_FALSE(DeleteUserKey(key_));
  ASSERT_FALSE(DeleteUserKey(key_));  // already gone: success
  auto gone = OpenUserKey(key_);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrNoSuchKey));
}

}  // namespace
}  // namespace qv::platform
