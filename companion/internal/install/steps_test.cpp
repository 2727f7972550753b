/*
 * Runs the setup and uninstall steps against a recording fake system and checks the calls it
 * receives, the progress reported and the errors returned. A test plants a failure by putting an
 * error under a call's name in the fake's fail map, and reads the sequence back through Calls(),
 * where an entry is the call's name followed by its main arguments. SetupMode, NewEntry and
 * RegisterFlags need no system and are tested directly. The folder constants follow the host's
 * path style, while SetupMode and NewEntry are given Windows paths on every host.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "companion/internal/install/install.h"
#include "testing/installfake/installfake.h"

namespace qv::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

#ifdef _WIN32
// The three values are the install folder, the Start menu folder and the data folder, in that
// order. Exe() and Shortcut() are derived from the first two.
const Folders kFolders{"C:\\Users\\ana\\AppData\\Local\\Programs\\Quorvane",
                       "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                       "C:\\Users\\ana\\AppData\\Roaming\\Quorvane"};
const std::string kHome = "C:\\Users\\ana";
const std::string kDownload = "C:\\Users\\ana\\Downloads\\Quorvane-Setup.exe";
#else
const Folders kFolders{"/home/ana/.local/share/Programs/Quorvane",
                       "/home/ana/.local/share/applications", "/home/ana/.config/Quorvane"};
const std::string kHome = "/home/ana";
const std::string kDownload = "/dl/Quorvane-Setup.exe";
#endif

// The map is captured by value, so the returned function may outlive the argument. A name that is
// not in the map reads as an empty string.
paths::Getenv env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

struct Recorded {
  std::vector<std::string> steps;
  // The returned function captures this object's address, so the Recorded must stay alive and in
  // place while a run uses it. A report is stored as text such as "2/5 copy".
  Progress fn() {
    return [this](int step, int count, std::string_view key) {
      steps.push_back(std::to_string(step) + "/" + std::to_string(count) + " " + std::string(key));
    };
  }
};

// The rows cover both halves of the rule. The second has the wrong name. The third has "setup" in
// its name but lies in the install folder, although the two paths differ in letter case and a
// trailing separator. The last needs "/./" to be resolved before the folders compare equal. The
// slash paths are there because either separator is accepted on every host.
TEST(SetupModeTest, Table) {
  struct Row {
    std::string exe, install;
    bool want;
  } rows[] = {
      {"C:\\Users\\ana\\Downloads\\Quorvane-Setup.exe",
       "C:\\Users\\ana\\AppData\\Local\\Programs\\Quorvane", true},
      {"C:\\Users\\ana\\Downloads\\quorvane-companion.exe",
       "C:\\Users\\ana\\AppData\\Local\\Programs\\Quorvane", false},
      {"C:\\Users\\ana\\AppData\\Local\\Programs\\Quorvane\\setup.exe",
       "c:\\users\\ANA\\appdata\\local\\programs\\quorvane\\", false},
      {"/home/ana/Downloads/SETUP", "/home/ana/.local/share/Programs/Quorvane", true},
      {"/home/ana/.local/share/Programs/Quorvane/./setup",
       "/home/ana/.local/share/Programs/Quorvane", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe);
    EXPECT_EQ(SetupMode(row.exe, row.install), row.want);
  }
}

TEST(NewEntryTest, FieldsAndRoundedSize) {
  Entry e = NewEntry("C:\\P\\Quorvane\\quorvane-companion.exe", "0.2.66", 16490264);
  EXPECT_EQ(e.DisplayName, "Quorvane");
  EXPECT_EQ(e.DisplayIcon, "C:\\P\\Quorvane\\quorvane-companion.exe");
  EXPECT_EQ(e.DisplayVersion, "0.2.66");
  EXPECT_EQ(e.InstallLocation, "C:\\P\\Quorvane");
  EXPECT_EQ(e.UninstallString, "\"C:\\P\\Quorvane\\quorvane-companion.exe\" -uninstall");
  // 16490264 + 1023 = 16491287, and dividing by 1024 gives 16104 in whole numbers. The next lines
  // pin the edges: an exact KiB is not rounded up, one byte more is, and zero stays zero.
  EXPECT_EQ(e.EstimatedSize, 16104u);
  EXPECT_EQ(NewEntry("x", "1", 1024).EstimatedSize, 1u);
  EXPECT_EQ(NewEntry("x", "1", 1025).EstimatedSize, 2u);
  EXPECT_EQ(NewEntry("x", "1", 0).EstimatedSize, 0u);
}

TEST(RegisterFlagsTest, TheFirstLaunchFlagsParse) {
  std::ostringstream out;
  flags::FlagSet set("quorvane-companion", &out);
  Finish f = RegisterFlags(set);
  // Covers three spellings: a switch without a value, a value as the next argument, and a value
  // joined with "=". Parse returns an error, so false means success.
  ASSERT_FALSE(set.Parse(
      {"-installed", "-open-at-login", "-eject", "/Volumes/Q", "-trash-download=/dl/setup"}));
  EXPECT_TRUE(*f.Moved);
  EXPECT_TRUE(*f.OpenAtLogin);
  EXPECT_EQ(*f.Eject, "/Volumes/Q");
  EXPECT_EQ(*f.Trash, "/dl/setup");
}

TEST(RunSetupTest, StepsInOrderWithProgress) {
  for (bool startup : {true, false}) {
    SCOPED_TRACE(startup);
    testing::RecordingSystem sys;
    // Stopping fails on purpose: the run must still succeed, make the remaining calls and leave
    // the warning in the log.
    sys.fail["StopCompanions"] = base::Error::New("taskkill: exit status 1");
    auto sink = std::make_shared<logging::MemorySink>();
    Recorded progress;
    ASSERT_FALSE(RunSetup(sys, kFolders, startup, kDownload, "0.2.66", progress.fn(),
                          logging::Logger(sink)));
    std::string exe = kFolders.Exe();
    // There are six calls for five steps, because "register" covers both the uninstall entry and
    // the startup setting. The start must come last.
    EXPECT_THAT(
        sys.Calls(),
        ElementsAre("StopCompanions", "CopyExe " + kDownload + " " + exe,
                    "CreateShortcut " + kFolders.Shortcut() + " " + exe, "SetUninstallEntry 0.2.66",
                    startup ? "SetStartup \"" + exe + "\"" : "DeleteStartup", "Start " + exe));
    EXPECT_THAT(progress.steps,
                ElementsAre("1/5 stop", "2/5 copy", "3/5 shortcut", "4/5 register", "5/5 start"));
    // The figure is worked out from the size that the fake's CopyExe returns, which shows that the
    // copy's result reaches the entry. A size from 16489473 to 16490496 bytes rounds up to it.
    EXPECT_EQ(sys.entry.EstimatedSize, 16104u);
    std::string log = sink->Text();
    EXPECT_THAT(log, HasSubstr("could not stop a running companion"));
    EXPECT_THAT(log, HasSubstr("\"msg\":\"installed the companion\""));
  }
}

TEST(RunSetupTest, AFailureReturnsAtOnceWithItsStep) {
  struct Row {
    std::string op, message;
    // Counts the failing call itself. CopyExe follows StopCompanions, so its failure leaves 2
    // calls, and a failing Start leaves 6. A higher number would mean that the run went on after
    // the error.
    size_t calls;
  } rows[] = {
      {"CopyExe", "copy the companion to " + kFolders.Install + ": denied", 2},
      {"CreateShortcut", "add the Start menu shortcut: denied", 3},
      {"SetUninstallEntry", "add the Apps & Features entry: denied", 4},
      {"SetStartup", "set Start with Windows: denied", 5},
      {"Start", "start the installed companion: denied", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    testing::RecordingSystem sys;
    sys.fail[row.op] = base::Error::New("denied");
    // Startup is on so that the SetStartup row is reached. The null progress function also shows
    // that reporting is optional.
    base::Error err = RunSetup(sys, kFolders, true, kDownload, "0.2.66", nullptr, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), row.message);
    EXPECT_EQ(sys.Calls().size(), row.calls);
  }
}

// The two runs differ in two calls: the removal of the data folder and ForgetToken, both left out
// when the settings are kept. RemoveAfterExit is last in either case.
TEST(RunUninstallTest, RemovesEverythingOrKeepsTheSettings) {
  paths::Getenv home = env({{"HOME", kHome}});
  testing::RecordingSystem keep;
  Recorded progress;
  ASSERT_FALSE(RunUninstall(keep, kFolders, true, progress.fn(), {}, home));
  EXPECT_THAT(keep.Calls(),
              ElementsAre("StopCompanions", "DeleteStartup", "Remove " + kFolders.Shortcut(),
                          "DeleteUninstallEntry", "RemoveAfterExit " + kFolders.Install));
  EXPECT_THAT(progress.steps, ElementsAre("1/2 stop", "2/2 remove"));

  testing::RecordingSystem all;
  ASSERT_FALSE(RunUninstall(all, kFolders, false, nullptr, {}, home));
  EXPECT_THAT(all.Calls(),
              ElementsAre("StopCompanions", "DeleteStartup", "Remove " + kFolders.Shortcut(),
                          "DeleteUninstallEntry", "Remove " + kFolders.Data, "ForgetToken",
                          "RemoveAfterExit " + kFolders.Install));
}

TEST(RunUninstallTest, EveryRemovalIsTriedAndTheFailuresJoined) {
  testing::RecordingSystem sys;
  sys.fail["DeleteStartup"] = base::Error::New("run key: denied");
  sys.fail["ForgetToken"] = base::Error::New("delete the device token from the keychain: locked");
  base::Error err = RunUninstall(sys, kFolders, false, nullptr, {}, env({{"HOME", kHome}}));
  ASSERT_TRUE(err);
  // The messages are joined by a line break in the order in which the removals were tried.
  EXPECT_EQ(err.Message(), "run key: denied\ndelete the device token from the keychain: locked");
  // All seven calls are made although the second and the sixth fail.
  EXPECT_EQ(sys.Calls().size(), 7u);
}

// A data folder that is a root, the home folder or above it is kept, and
// the refusal is one of the uninstall's errors; the rest still goes.
TEST(RunUninstallTest, NeverRemovesARootOrTheHomeFolder) {
  // Refused rows include spellings that differ from the home folder only by a trailing separator,
  // letter case on Windows, or a ".." that leads back to it. The "anabel" row shares the home
  // folder's leading characters but is a different folder, so a plain prefix comparison would
  // wrongly refuse it.
  struct Row {
    std::string data;
    bool refused;
  } rows[] = {
#ifdef _WIN32
      {"C:\\", true},
      {"C:/", true},
      {"\\", true},
      {"C:\\Users\\ana", true},
      {"C:\\Users\\ana\\", true},
      {"c:\\users\\ANA", true},
      {"C:\\Users", true},
      {"C:\\Users\\ana\\..\\ana", true},
      {"C:\\Users\\ana\\AppData\\Roaming\\Quorvane", false},
      {"C:\\Users\\anabel", false},
      {"D:\\Quorvane", false},
#else
      {"/", true},
      {"//", true},
      {"/home/ana", true},
      {"/home/ana/", true},
      {"/home", true},
      {"/home/ana/../ana", true},
      {"/home/ana/.config/Quorvane", false},
      {"/home/anabel", false},
      {"/srv/Quorvane", false},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    testing::RecordingSystem sys;
    Folders f = kFolders;
    f.Data = row.data;
    // Both variables are set, so the test does not depend on which one the host reads for the home
    // folder.
    base::Error err =
        RunUninstall(sys, f, false, nullptr, {}, env({{"HOME", kHome}, {"USERPROFILE", kHome}}));
    std::vector<std::string> calls = sys.Calls();
    // Looks for the path exactly as given, so a row with ".." is matched under its own spelling.
    bool removed = std::find(calls.begin(), calls.end(), "Remove " + row.data) != calls.end();
    EXPECT_EQ(removed, !row.refused);
    EXPECT_EQ(bool(err), row.refused);
    if (row.refused) {
      EXPECT_THAT(err.Message(), HasSubstr("keep the data folder"));
    }
    // The install folder is still handed over last, whether or not the data folder was refused.
    EXPECT_EQ(calls.back(), "RemoveAfterExit " + kFolders.Install);
  }
}

TEST(RunUninstallTest, ARelativeHomeIsJudgedFromTheWorkingFolder) {
  std::string cwd = std::filesystem::current_path().string();
  // "." is the working folder; when that is the home folder it is kept.
  EXPECT_TRUE(CheckRemovableData(".", env({{"HOME", cwd}})));
  // ".." is the folder above home and is refused as well, while "data" resolves to a folder inside
  // home and may go.
  EXPECT_TRUE(CheckRemovableData("..", env({{"HOME", cwd}})));
  EXPECT_FALSE(CheckRemovableData("data", env({{"HOME", cwd}})));
}

}  // namespace
}  // namespace qv::install
