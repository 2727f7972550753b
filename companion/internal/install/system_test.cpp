/*
 * Exercises the Linux steps for real, with files, processes and a detached shell, inside a
 * temporary home folder. The fixture points HOME and XDG_CONFIG_HOME at that folder before it
 * creates the system object, so the autostart entry lands there. It also gives the object a
 * program name of its own, so the stop step finds the test's processes and not an installed
 * companion. The removal tests wait in real time, because the folder is deleted by a separate
 * process after a delay.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "companion/internal/install/install.h"
#include "companion/platform/registry/registry.h"
#include "testing/testkit/testkit.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// The Linux steps in a home folder of the test's own.
class LinuxSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv-install-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    // The process id keeps the name apart from that of another test run on the same machine.
    program_ = "qv-stop-test-" + std::to_string(::getpid());
    sys_ = SystemWinSystem(program_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
  std::string program_;
  std::shared_ptr<WinSystem> sys_;
};

TEST_F(LinuxSystemTest, CopyReplacesTheExecutableAndLeavesNoNewFile) {
  fs::path src = home_ / "Downloads" / "quorvane-setup";
  fs::create_directories(src.parent_path());
  std::ofstream(src) << "new build";
  fs::path dest = home_ / "Programs" / "Quorvane" / "quorvane-companion";
  fs::create_directories(dest.parent_path());
  std::ofstream(dest) << "old";
  auto size = sys_->CopyExe(src.string(), dest.string());
  ASSERT_TRUE(size) << size.error().Message();
  // "new build" is nine bytes long, and the copy returns the size of what it wrote.
  EXPECT_EQ(*size, 9);
  EXPECT_EQ(slurp(dest), "new build");
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(dest.string() + ".new"));

  // A destination that can never be replaced: the rename error, no ".new".
  fs::path blocked = home_ / "blocked";
  // A file cannot be renamed over a folder, so every attempt fails. The interval of one
  // millisecond keeps the 30 attempts short.
  fs::create_directories(blocked / "not-empty");
  auto failed = CopyExecutable(src.string(), blocked.string(), std::chrono::milliseconds(1));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::StartsWith("rename "));
  EXPECT_FALSE(fs::exists(blocked.string() + ".new"));
  // A source that does not exist is an error, also when the destination is valid.
  EXPECT_FALSE(CopyExecutable((home_ / "missing").string(), dest.string()));
}

TEST_F(LinuxSystemTest, StartupShortcutAndEntryRoundTrip) {
  EXPECT_FALSE(sys_->StartupEnabled());
  EXPECT_FALSE(sys_->DeleteStartup());  // none: success
  ASSERT_FALSE(sys_->SetStartup("\"/opt/q/quorvane-companion\""));
  EXPECT_TRUE(sys_->StartupEnabled());
  // The command went in with quotes and the entry holds one pair, not two: SetStartup strips them
  // and the shortcut writer adds its own.
  EXPECT_THAT(slurp(home_ / ".config/autostart/quorvane-companion.desktop"),
              ::testing::HasSubstr("Exec=\"/opt/q/quorvane-companion\"\n"));
  ASSERT_FALSE(sys_->DeleteStartup());
  EXPECT_FALSE(sys_->StartupEnabled());

  fs::path link = home_ / ".local/share/applications/quorvane.desktop";
  ASSERT_FALSE(sys_->CreateShortcut(link.string(), "/opt/q/quorvane-companion"));
  EXPECT_THAT(slurp(link), ::testing::HasSubstr("Name=Quorvane\n"));
  ASSERT_FALSE(sys_->Remove(link.string()));
  EXPECT_FALSE(fs::exists(link));

  Entry e = NewEntry("/opt/q/quorvane-companion", "0.2.66", 5000);
  ASSERT_FALSE(sys_->SetUninstallEntry(e));
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane";
  auto open = platform::OpenUserKey(key);
  // Reads the entry back through the registry functions, so the test does not depend on how they
  // store it on Linux.
  ASSERT_TRUE(open) << open.error().Message();
  EXPECT_EQ(*(*open)->GetString("DisplayVersion"), "0.2.66");
  EXPECT_EQ(*(*open)->GetString("UninstallString"), "\"/opt/q/quorvane-companion\" -uninstall");
  (void)(*open)->Close();
  ASSERT_FALSE(sys_->DeleteUninstallEntry());
  ASSERT_FALSE(sys_->DeleteUninstallEntry());  // gone: success
  // Deleting twice succeeds, but opening the key must now fail with the specific error for a
  // missing key.
  EXPECT_TRUE(platform::OpenUserKey(key).error().Is(platform::ErrNoSuchKey));
}

TEST_F(LinuxSystemTest, StopEndsOnlyProcessesOfThatExactName) {
  fs::path exe = home_ / program_;
  fs::copy_file("/bin/sleep", exe);
  // This name begins with the program's name, so a match by prefix would end the bystander too.
  fs::path other = home_ / (program_ + "-x");
  fs::copy_file("/bin/sleep", other);
  auto spawn = [](const fs::path& p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(p.c_str(), p.c_str(), "30", nullptr);
      ::_exit(127);
    }
    return pid;
  };
  // Both run a copy of sleep for 30 seconds, long enough that neither ends by itself during the
  // checks.
  pid_t target = spawn(exe), bystander = spawn(other);
  // Wait until the child runs the copy, not this test's image any more.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return fs::read_symlink("/proc/" + std::to_string(target) + "/exe") == exe; },
      std::chrono::seconds(5)));
  ASSERT_FALSE(sys_->StopCompanions());
  int status = 0;
  // Also reaps the child, so that the second StopCompanions below finds no trace of it. An end by
  // signal shows that it was killed and did not simply finish.
  ASSERT_EQ(::waitpid(target, &status, 0), target);
  EXPECT_TRUE(WIFSIGNALED(status));
  // With WNOHANG a result of 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);  // still running
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &status, 0);
  EXPECT_FALSE(sys_->StopCompanions());  // none running: success
}

TEST_F(LinuxSystemTest, RemoveAfterExitTakesTheFolderAsAnArgumentOfItsOwn) {
  // A name a shell would expand if it were part of the script.
  fs::path folder = home_ / "Quorvane $(touch pwned) ; x";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "sub" / "f") << "x";
  ASSERT_FALSE(sys_->RemoveAfterExit(folder.string()));
  EXPECT_TRUE(fs::exists(folder));  // not at once
  // The shell sleeps for three seconds before it removes anything, so the limit has to be well
  // above that.
  EXPECT_TRUE(testing::WaitFor([&] { return !fs::exists(folder); }, std::chrono::seconds(10)));
  // The shell is started in "/", so a command run from the folder's name would leave its file
  // there. The home folder is checked as well.
  EXPECT_FALSE(fs::exists("/pwned"));
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
}

// A root, the home folder or a folder above it is never removed.
TEST_F(LinuxSystemTest, RemoveAfterExitRefusesARootOrTheHomeFolder) {
  // The list holds the root, the home folder with and without a trailing slash, its parent, and a
  // path whose ".." leads back to it. The "sub" folder does not exist, so the check must also
  // resolve a path that is not on disk.
  for (std::string folder : {std::string("/"), home_.string(), home_.string() + "/",
                             home_.parent_path().string(), home_.string() + "/sub/.."}) {
    SCOPED_TRACE(folder);
    base::Error err = sys_->RemoveAfterExit(folder);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith("remove later " + folder + ": it "));
  }
  // Longer than the shell's delay of three seconds, so a removal started despite the refusal would
  // have happened by now.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(fs::exists(home_));
}

}  // namespace
}  // namespace qv::install
