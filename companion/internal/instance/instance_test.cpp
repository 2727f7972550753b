#include "companion/internal/instance/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "companion/internal/fileio/fileio.h"

namespace qv::instance {
namespace {

namespace fs = std::filesystem;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-instance-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string lockText() { return *fileio::ReadFile(home_ + "/companion.lock"); }

  // Starts a child process that takes the lock, reports "ok" (or the error)
  // on a pipe and then waits to be killed.
  pid_t holdInChild() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto lock = Acquire(home_);
      const char* msg = lock ? "ok" : "no";
      (void)!::write(fds[1], msg, 2);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buf[2] = {};
    EXPECT_EQ(::read(fds[0], buf, 2), 2);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, 2), "ok");
    return pid;
  }

  std::string home_;
};

TEST_F(InstanceTest, SecondLaunchWhileAnotherProcessHoldsTheLockGetsErrRunning) {
  pid_t child = holdInChild();
  auto second = Acquire(home_);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrRunning));
  EXPECT_EQ(second.error().Message(), "the companion is already running");
  EXPECT_EQ(lockText(), std::to_string(child) + "\n");

  // The holder dies without releasing: the system dropped its lock.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto third = Acquire(home_);
  ASSERT_TRUE(third.has_value()) << third.error().Message();
  EXPECT_EQ(lockText(), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE((*third)->Release());
}

TEST_F(InstanceTest, ASecondOpenInTheSameProcessSeesTheLockHeld) {
  auto first = Acquire(home_);
  ASSERT_TRUE(first.has_value());
  auto second = Acquire(home_);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrRunning));
  ASSERT_FALSE((*first)->Release());
  auto again = Acquire(home_);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->Release());
  struct stat st;
  ASSERT_EQ(::stat((home_ + "/companion.lock").c_str(), &st), 0);  // stays
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceTest, PublishedURLIsFoundAndRemovedAtRelease) {
  EXPECT_EQ(RunningURL(home_), "");
  auto lock = Acquire(home_);
  ASSERT_TRUE(lock.has_value());
  ASSERT_FALSE((*lock)->PublishURL("http://127.0.0.1:5173/tok/"));
  EXPECT_EQ(*fileio::ReadFile(home_ + "/ui-url"), "http://127.0.0.1:5173/tok/\n");
  EXPECT_FALSE(fs::exists(home_ + "/ui-url.tmp"));
  EXPECT_EQ(RunningURL(home_), "http://127.0.0.1:5173/tok/");
  ASSERT_FALSE((*lock)->Release());
  EXPECT_FALSE(fs::exists(home_ + "/ui-url"));
  EXPECT_EQ(RunningURL(home_), "");

  std::ofstream(home_ + "/ui-url") << "  http://127.0.0.1:1/x \n  ";
  EXPECT_EQ(RunningURL(home_), "http://127.0.0.1:1/x");
}

// Leftovers of an earlier run (a stale ui-url.tmp, a ui-url with a wide
// mode) neither block publishing nor widen the published file.
TEST_F(InstanceTest, PublishedURLIsOwnerOnlyWhateverWasLeftBefore) {
  std::ofstream(home_ + "/ui-url.tmp") << "stale";
  ::chmod((home_ + "/ui-url.tmp").c_str(), 0444);
  std::ofstream(home_ + "/ui-url") << "old";
  ::chmod((home_ + "/ui-url").c_str(), 0644);
  auto lock = Acquire(home_);
  ASSERT_TRUE(lock.has_value());
  ASSERT_FALSE((*lock)->PublishURL("http://127.0.0.1:5173/tok/"));
  EXPECT_EQ(RunningURL(home_), "http://127.0.0.1:5173/tok/");
  struct stat st;
  ASSERT_EQ(::stat((home_ + "/ui-url").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE((*lock)->Release());
}

TEST_F(InstanceTest, MissingHomeFailsToOpen) {
  auto lock = Acquire(home_ + "/missing");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().Message(), "open the instance lock: open " + home_ +
                                        "/missing/companion.lock: No such file or directory");
}

}  // namespace
}  // namespace qv::instance
