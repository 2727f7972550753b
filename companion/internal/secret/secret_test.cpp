/*
 * Checks the choice between the two token stores, what each does on success and failure, the move
 * of a token from the settings file to the credential store, and the texts shown to the user.
 * Credentials go to an in-memory fake whose failures are switched on per test, while settings are
 * real files in a temporary folder. Results are therefore checked from outside, in the fake's maps
 * and by loading the file again, as well as through the store under test.
 */
#include "companion/internal/secret/secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "testing/platformfakes/fake_credstore.h"

namespace qv::secret {
namespace {

namespace fs = std::filesystem;
using testing::FakeCredentialStore;

const std::string kTarget = "Quorvane Companion:device-token";

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-secret-", 0700);
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    path_ = dir_ + "/config.json";
    creds_ = std::make_shared<FakeCredentialStore>();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a complete default configuration that differs only in its token. The ASSERT ends just
  // this helper on failure; the calling test runs on.
  void saveToken(const std::string& token) {
    config::Config cfg = config::Default();
    cfg.DeviceToken = token;
    ASSERT_FALSE(config::Save(path_, cfg));
  }
  // Loads from disk on each call, so it shows what was saved rather than what an open
  // config::Store holds in memory.
  std::string fileToken() { return config::Load(path_)->DeviceToken; }
  // The store that holds the settings file, as the program opens it (one
  // over the defaults, the test failed, when that fails).
  std::shared_ptr<config::Store> settings() {
    auto s = config::Store::Open(path_);
    if (s) return *s;
    ADD_FAILURE() << s.error().Message();
    return std::make_shared<config::Store>(path_, config::Default());
  }

  std::string dir_, path_;
  std::shared_ptr<FakeCredentialStore> creds_;
};

// Each row gets its own fake, so the read count starts at zero and the final check proves that
// Open probes exactly once.
TEST_F(SecretTest, OpenChoosesTheStoreByTheProbe) {
  struct Row {
    std::string name;
    // An empty error means the fake works normally.
    base::Error fail;
    bool held;
    std::string_view want;
  } rows[] = {
      {"empty store", {}, false, kKeychain},
      {"token held", {}, true, kKeychain},
      {"store fails", base::Error::New("no D-Bus session"), false, kFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto creds = std::make_shared<FakeCredentialStore>();
    creds->failAll = row.fail;
    if (row.held) creds->secrets[kTarget] = "t";
    auto store = Open(settings(), creds);
    EXPECT_EQ(store->Backend(), row.want);
    EXPECT_EQ(creds->reads, 1);
  }
}

TEST_F(SecretTest, KeyringKeepsTheCredentialAndWrapsFailures) {
  Keyring k(creds_);
  EXPECT_EQ(*k.Token(), "");
  EXPECT_FALSE(k.Clear());  // nothing to delete is fine
  ASSERT_FALSE(k.SetToken("tok-1"));
  EXPECT_EQ(creds_->secrets[kTarget], "tok-1");
  EXPECT_EQ(creds_->users[kTarget], "device-token");
  EXPECT_EQ(*k.Token(), "tok-1");

  // One byte over the limit. The token stored earlier must survive the refusal, and exactly 2560
  // bytes must still be accepted.
  base::Error tooLong = k.SetToken(std::string(2561, 'x'));
  ASSERT_TRUE(tooLong);
  EXPECT_THAT(tooLong.Message(), ::testing::StartsWith("write the device token to the keychain: "));
  EXPECT_EQ(creds_->secrets[kTarget], "tok-1");
  EXPECT_FALSE(k.SetToken(std::string(2560, 'x')));

  ASSERT_FALSE(k.Clear());
  EXPECT_FALSE(creds_->secrets.contains(kTarget));

  base::Error cause = base::Error::New("locked");
  // From here reads, writes and deletes all fail, so this part comes after the checks that need a
  // working store.
  creds_->failAll = cause;
  EXPECT_EQ(k.Token().error().Message(), "read the device token from the keychain: locked");
  EXPECT_EQ(k.SetToken("x").Message(), "write the device token to the keychain: locked");
  EXPECT_EQ(k.Clear().Message(), "delete the device token from the keychain: locked");
  // The wrapped error must still match its cause, not just contain its text.
  EXPECT_TRUE(k.Clear().Is(cause));
}

TEST_F(SecretTest, ConfigFileStoreCreatesTheFileAndKeepsTheKeyOnClear) {
  // Built from a path, so each call opens the file afresh. That is why the text written to the
  // file further down is noticed by the same object.
  ConfigFile f(path_);
  EXPECT_EQ(*f.Token(), "");
  ASSERT_FALSE(f.SetToken("tok"));
  auto cfg = config::Load(path_);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->DeviceToken, "tok");
  // Nothing here set this value: saving a token to a file that did not exist also writes the
  // default settings.
  EXPECT_EQ(cfg->ReportVisibility, "public");
  ASSERT_FALSE(f.Clear());
  EXPECT_THAT(*fileio::ReadFile(path_), ::testing::HasSubstr("\"device_token\": \"\""));

  // The temporary stream closes at the end of this statement, so the text is on disk before
  // SetToken opens the file.
  std::ofstream(path_) << "not json";
  EXPECT_TRUE(f.SetToken("x"));
  EXPECT_EQ(*fileio::ReadFile(path_), "not json");  // nothing written
}

TEST_F(SecretTest, MigrateMovesTheFileTokenUnlessTheStoreHoldsOne) {
  struct Row {
    std::string name;
    std::string held;  // in the credential store before
    std::string want;  // in the credential store after
  } rows[] = {
      {"empty store", "", "from-file"},
      {"store holds one", "from-store", "from-store"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake is shared by both rows; without this the token migrated in the first would count as
    // already held in the second.
    creds_->secrets.clear();
    if (!row.held.empty()) creds_->secrets[kTarget] = row.held;
    saveToken("from-file");
    Keyring k(creds_);
    // settings() must run after saveToken, since the store has to be opened on a file that already
    // holds the token. The file's key ends up empty in both rows, even where its token was not
    // copied.
    ASSERT_FALSE(Migrate(k, *settings()));
    EXPECT_EQ(creds_->secrets[kTarget], row.want);
    EXPECT_EQ(fileToken(), "");
  }
}

TEST_F(SecretTest, MigrateKeepsTheFileTokenWhenTheStoreFailsAndSkipsTheFileBackend) {
  saveToken("from-file");
  // Only writes fail, so Migrate gets past its read of the store, finds no token there and stops
  // at SetToken, before it would empty the file's key.
  creds_->failWrite = base::Error::New("denied");
  Keyring k(creds_);
  EXPECT_TRUE(Migrate(k, *settings()));
  EXPECT_EQ(fileToken(), "from-file");

  ConfigFile f(path_);
  // With the file backend, source and destination are the same key; going on would erase the only
  // copy of the token.
  EXPECT_FALSE(Migrate(f, *settings()));
  EXPECT_EQ(fileToken(), "from-file");
}

TEST(NamesTest, WordTheStoreForTheUser) {
  EXPECT_EQ(Name(kFile, "windows"), "A private file in your user folder");
  EXPECT_EQ(Name(kKeychain, "windows"), "Windows Credential Manager");
  EXPECT_EQ(Name(kKeychain, "darwin"), "macOS Keychain");
  // Any platform other than "windows" and "darwin" gets this name.
  EXPECT_EQ(Name(kKeychain, "linux"), "Secret Service");
  EXPECT_EQ(StoreNote(kKeychain), "A private store in your user profile.");
  EXPECT_EQ(StoreNote(kFile), "");
  EXPECT_EQ(FallbackNote(kFile, "windows"), "Windows Credential Manager was not available.");
  EXPECT_EQ(FallbackNote(kKeychain, "windows"), "");
}

}  // namespace
}  // namespace qv::secret
