/*
 * Runs a Store against a real config.json and reads the file back with Load, so that both the held
 * settings and the saved ones are checked. The tests cover which token ends up in the file, what a
 * failed save leaves behind and how Open reports a bad file.
 */
#include "companion/internal/config/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/testkit/testkit.h"

namespace qv::config {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::MakeTestDir("qv-store-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    path_ = (fs::path(dir_) / "config.json").string();
  }
  void TearDown() override { testing::RemoveTestDir(dir_); }

  std::string dir_, path_;
};

TEST_F(StoreTest, KeepsTheFilesTokenOutOfTheSettingsAndInEverySave) {
  Config file = Default();
  file.DeviceToken = "qvd_kept";
  // The free config::Save, which writes the token it is given; the store's own Save keeps the
  // file's.
  ASSERT_FALSE(Save(path_, file));
  auto store = Store::Open(path_);
  ASSERT_TRUE(store) << store.error().Message();
  EXPECT_EQ((*store)->Settings().DeviceToken, "");
  EXPECT_EQ((*store)->Token(), "qvd_kept");

  // A saved copy's own token is not written: the file keeps its token.
  Config next = (*store)->Settings();
  next.ReportVisibility = "unlisted";
  next.DeviceToken = "qvd_stale";
  ASSERT_FALSE((*store)->Save(next));
  ASSERT_FALSE((*store)->Update([](Config& c) { c.AccountLabel = "Ann#1"; }));
  auto back = Load(path_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DeviceToken, "qvd_kept");
  EXPECT_EQ(back->ReportVisibility, "unlisted");
  EXPECT_EQ(back->AccountLabel, "Ann#1");

  // An empty token clears the stored one, while the label survives because SetToken starts from
  // the held settings.
  ASSERT_FALSE((*store)->SetToken(""));
  EXPECT_EQ(Load(path_)->DeviceToken, "");
  EXPECT_EQ(Load(path_)->AccountLabel, "Ann#1");
}

TEST_F(StoreTest, AFailedSaveChangesNeitherTheFileNorTheSettings) {
  auto store = Store::Open(path_);  // no file yet: the defaults
  ASSERT_TRUE(store);
  base::Error err = (*store)->Update([](Config& c) { c.ReportVisibility = "everyone"; });
  EXPECT_EQ(err.Message(),
            "report_visibility \"everyone\" is not one of [public unlisted private guild]");
  EXPECT_EQ((*store)->Settings().ReportVisibility, "public");
  EXPECT_FALSE(fs::exists(path_));

  // The settings are valid here, so the failure comes from the write itself: Save does not create
  // the folder. The held token must stay empty.
  fs::remove_all(dir_);  // the folder is gone: the write fails
  EXPECT_TRUE((*store)->SetToken("qvd_new"));
  EXPECT_EQ((*store)->Token(), "");
}

TEST_F(StoreTest, OpenFailsAsLoadDoes) {
  std::ofstream(path_) << "{";
  auto store = Store::Open(path_);
  ASSERT_FALSE(store);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(store.error().Message().rfind("parse " + path_ + ": ", 0), 0u)
      << store.error().Message();
}

}  // namespace
}  // namespace qv::config
