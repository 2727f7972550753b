// The Windows steps of setup and uninstall under Wine, read back through
// the platform facilities: the Apps & Features entry, the run-at-login
// value, the Start-menu shortcut, the device token and the removal after
// exit by the command interpreter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companion/internal/install/install.h"
#include "companion/internal/secret/secret.h"
#include "companion/platform/credstore/credstore.h"
#include "companion/platform/process/process.h"
#include "companion/platform/registry/registry.h"
#include "testing/testkit/testkit.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Spelled out again because the constant in the implementation is private to its file. The two
// must stay equal, or the startup test reads a different key.
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A folder of the test's own in the system's temporary folder.
class Win32SystemTest : public ::testing::Test {
 protected:
  // The folder's name is fixed, so remains of an aborted run are cleared first. The uninstall
  // entry and the startup value belong to the user's registry and not to the folder, so they are
  // deleted separately before and after a test. Because of this shared state, tests of this
  // fixture must not run at the same time.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "qv-install-win32-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    (void)sys_->DeleteUninstallEntry();
    (void)sys_->DeleteStartup();
  }
  void TearDown() override {
    (void)sys_->DeleteUninstallEntry();
    (void)sys_->DeleteStartup();
    std::error_code ec;
    // The form with an error code does not throw, so a file still in use cannot make the teardown
    // fail.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  // Built without a name, so it uses the default program name.
  std::shared_ptr<WinSystem> sys_ = SystemWinSystem();
};

TEST_F(Win32SystemTest, TheAppsAndFeaturesEntryHoldsItsValuesWithTheirTypes) {
  // The non-ASCII letter checks that paths survive the way into the registry and back.
  std::string exe = "C:\\Users\\Zoë\\AppData\\Local\\Programs\\Quorvane\\quorvane-companion.exe";
  ASSERT_FALSE(sys_->SetUninstallEntry(NewEntry(exe, "0.2.66", 16490264)));
  auto key = platform::OpenUserKey(std::string(kUninstallKey));
  ASSERT_TRUE(key) << key.error().Message();
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", "Quorvane"},
      {"DisplayIcon", exe},
      {"DisplayVersion", "0.2.66"},
      {"Publisher", std::string(kPublisher)},
      {"InstallLocation", "C:\\Users\\Zoë\\AppData\\Local\\Programs\\Quorvane"},
      {"UninstallString", "\"" + exe + "\" -uninstall"},
      {"URLInfoAbout", std::string(kAboutURL)},
  };
  for (const auto& [name, want] : texts) {
    SCOPED_TRACE(name);
    auto got = (*key)->GetString(name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, want);
    EXPECT_FALSE((*key)->GetDword(name));  // REG_SZ, not a number
  }
  // 16104 is the byte size above in KiB, rounded up: 16104 * 1024 = 16490496 is the first multiple
  // that is not below 16490264. The other two values are fixed by WriteUninstallEntry.
  const std::pair<const char*, uint32_t> numbers[] = {
      {"EstimatedSize", 16104}, {"NoModify", 1}, {"NoRepair", 1}};
  for (const auto& [name, want] : numbers) {
    SCOPED_TRACE(name);
    auto got = (*key)->GetDword(name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, want);
    EXPECT_FALSE((*key)->GetString(name));  // REG_DWORD, not text
  }
  (void)(*key)->Close();

  ASSERT_FALSE(sys_->DeleteUninstallEntry());
  auto gone = platform::OpenUserKey(std::string(kUninstallKey));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(platform::ErrNoSuchKey));
  EXPECT_FALSE(sys_->DeleteUninstallEntry());  // already gone: success
}

// The folders as the install writes them, from the system's own known
// folders: backslashes only, in the entry's values as read back too.
TEST_F(Win32SystemTest, TheInstallsFoldersHaveOneKindOfSeparator) {
  // The lookup answers for AppData and gives an empty string for other names. The data folder
  // therefore has a fixed expected value, while the install and Start menu folders are checked by
  // their endings or against each other.
  auto folders = WindowsFolders([](std::string_view name) {
    return name == "AppData" ? std::string("C:\\Users\\Zoë\\AppData\\Roaming") : std::string();
  });
  ASSERT_TRUE(folders) << folders.error().Message();
  EXPECT_THAT(folders->Install, EndsWith("\\Programs\\Quorvane"));
  EXPECT_EQ(folders->Exe(), folders->Install + "\\quorvane-companion.exe");
  EXPECT_EQ(folders->Shortcut(), folders->StartMenu + "\\Quorvane.lnk");
  EXPECT_EQ(folders->Data, "C:\\Users\\Zoë\\AppData\\Roaming\\Quorvane");
  // The derived paths are checked along with the folders, since joining a file name with the wrong
  // separator would show up there.
  for (const std::string& path :
       {folders->Install, folders->StartMenu, folders->Exe(), folders->Shortcut(), folders->Data}) {
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
  }

  // Writes the derived path and reads it back, so a slash that slips in while the entry is built
  // is caught too. The size plays no part here.
  ASSERT_FALSE(sys_->SetUninstallEntry(NewEntry(folders->Exe(), "0.2.66", 1)));
  auto key = platform::OpenUserKey(std::string(kUninstallKey));
  ASSERT_TRUE(key) << key.error().Message();
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayIcon", folders->Exe()},
      {"InstallLocation", folders->Install},
      {"UninstallString", "\"" + folders->Exe() + "\" -uninstall"},
  };
  for (const auto& [name, want] : texts) {
    SCOPED_TRACE(name);
    auto got = (*key)->GetString(name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->find('/'), std::string::npos) << *got;
  }
  (void)(*key)->Close();
}

TEST_F(Win32SystemTest, TheRunAtLoginValueIsTheQuotedExecutable) {
  EXPECT_FALSE(sys_->StartupEnabled());
  EXPECT_FALSE(sys_->DeleteStartup());  // none: success
  // The quotes belong to the expected value: on Windows the command is stored as passed.
  std::string command = "\"C:\\Users\\Zoë\\Programs\\Quorvane\\quorvane-companion.exe\"";
  ASSERT_FALSE(sys_->SetStartup(command));
  EXPECT_TRUE(sys_->StartupEnabled());
  auto key = platform::OpenUserKey(kRunKey);
  ASSERT_TRUE(key) << key.error().Message();
  // A failed read turns into an empty string and so fails the comparison.
  EXPECT_EQ((*key)->GetString("Quorvane").value_or(""), command);
  (void)(*key)->Close();
  ASSERT_FALSE(sys_->DeleteStartup());
  EXPECT_FALSE(sys_->StartupEnabled());
}

TEST_F(Win32SystemTest, TheShortcutAndTheTokenComeAndGo) {
  // The two folders above the link are not created by the test, so CreateShortcut has to make
  // them. The target does not exist either, and the shortcut is still written.
  fs::path link = dir_ / "Start Menu" / "Programs" / "Quorvane.lnk";
  ASSERT_FALSE(sys_->CreateShortcut(link.string(), (dir_ / "quorvane-companion.exe").string()));
  EXPECT_TRUE(fs::is_regular_file(link));
  ASSERT_FALSE(sys_->Remove(link.string()));
  EXPECT_FALSE(fs::exists(link));

  secret::Keyring keyring;
  ASSERT_FALSE(keyring.SetToken("device token"));
  // Reads the credential store directly under the keyring's target name, so the test sees what is
  // really stored and not just what the keyring reports.
  EXPECT_EQ(platform::SystemCredentialStore()->Read(secret::Keyring::Target()).value_or(""),
            "device token");
  ASSERT_FALSE(sys_->ForgetToken());
  // Checks for the specific not-found error, so another failure to read does not pass as a deleted
  // token.
  EXPECT_TRUE(platform::SystemCredentialStore()
                  ->Read(secret::Keyring::Target())
                  .error()
                  .Is(platform::ErrCredentialNotFound));
  EXPECT_FALSE(sys_->ForgetToken());  // none: success
}

// Wine's command interpreter removes the folder a few seconds later and
// nothing beside it.
TEST_F(Win32SystemTest, RemoveAfterExitRemovesTheFolderAndNothingElse) {
  fs::path install = dir_ / "Programs" / "Quorvane";
  // A neighbouring folder and, below, a neighbouring file show that the removal stays inside the
  // folder it was given.
  fs::path beside = dir_ / "Programs" / "Other";
  fs::create_directories(install / "sub");
  fs::create_directories(beside);
  std::ofstream(install / "sub" / "f.txt") << "x";
  std::ofstream(dir_ / "Programs" / "keep.txt") << "x";
  ASSERT_FALSE(sys_->RemoveAfterExit(install.string()));
  EXPECT_TRUE(fs::exists(install));  // not at once
  // The removal is due after about three seconds. The long limit leaves room for a slow start of
  // the interpreter, and the wait ends as soon as the folder is gone.
  EXPECT_TRUE(testing::WaitFor([&] { return !fs::exists(install); }, std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_TRUE(fs::exists(dir_ / "Programs" / "keep.txt"));
}

// A drive's root, the profile folder and a folder above it are refused
// (the profile is moved into the test's folder, so nothing real is at risk).
TEST_F(Win32SystemTest, RemoveAfterExitRefusesARootAndTheProfileFolder) {
  fs::path profile = dir_ / "Users" / "ana";
  fs::create_directories(profile);
  // The variable belongs to the whole process, so it is restored below. The checks in between use
  // EXPECT, which does not leave the function, so a failed one cannot skip the restore. An empty
  // saved value removes the variable again.
  std::string saved = paths::SystemGetenv("USERPROFILE");
  _putenv_s("USERPROFILE", profile.string().c_str());
  // A drive's root, the profile folder with and without a trailing backslash, the folder above it,
  // and that same folder written with "..".
  for (std::string folder : {std::string("Q:\\"), profile.string(), profile.string() + "\\",
                             (dir_ / "Users").string(), (profile / "..").string()}) {
    SCOPED_TRACE(folder);
    // The message repeats the folder as it was passed in, not its resolved form.
    EXPECT_THAT(sys_->RemoveAfterExit(folder).Message(),
                StartsWith("remove later " + folder + ": it "));
  }
  _putenv_s("USERPROFILE", saved.c_str());
  // Longer than the interpreter's delay of about three seconds, so a removal started despite the
  // refusal would show in the next check.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(fs::exists(profile));
}

}  // namespace
}  // namespace qv::install
