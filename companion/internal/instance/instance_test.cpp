/*
 * Checks the instance lock and the published address on real files, in a fresh folder for each
 * test. The first test needs a holder in another process: holdInAnotherProcess starts one and
 * returns once it has reported on the lock, and killHolder ends it without a release. The other
 * tests stay in their own process and cover a second open, the address from PublishURL to Release,
 * leftovers of an earlier run and a missing folder.
 */
#include "companion/internal/instance/instance.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/testkit/testkit.h"

namespace qv::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
// The system's own wording and path separator, needed because MissingHomeFailsToOpen compares a
// whole message.
constexpr const char* kNoSuchFolder = "The system cannot find the path specified.";
constexpr const char* kSep = "\\";
#else
constexpr const char* kNoSuchFolder = "No such file or directory";
constexpr const char* kSep = "/";
#endif

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::MakeTestDir("qv-instance-");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // home_.
    ASSERT_TRUE(made) << made.error().Message();
    home_ = *made;
  }
  void TearDown() override { testing::RemoveTestDir(home_); }
  std::string lockText() { return *fileio::ReadFile(home_ + "/companion.lock"); }

  // Starts another process that takes the lock and holds it until it is
  // killed; its process id. On Windows that is testing/lockholder's
  // program, which says so in <home>/holder-ready.
  uint32_t holdInAnotherProcess() {
#ifdef _WIN32
    auto holder = testing::HelperProgram("lockholder", "qv-lock-holder.exe");
    EXPECT_TRUE(holder) << holder.error().Message();
    if (!holder) return 0;
    EXPECT_FALSE(platform::StartDetached(*holder, {home_}, fs::temp_directory_path().string()));
    // Polls for at most 400 times 25 ms, 10 s in all.
    for (int i = 0; i < 400; i++) {
      if (auto ready = fileio::ReadFile(home_ + "/holder-ready")) {
        EXPECT_NE(*ready, "no\n");
        // The file holds either "no" or the holder's process id; stoul stops at the line feed. 0
        // stands for failure, which the caller asserts against.
        return *ready == "no\n" ? 0 : static_cast<uint32_t>(std::stoul(*ready));
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the lock holder never said it held the lock";
    return 0;
#else
    // The child writes two bytes after its attempt at the lock, so the parent's read returns only
    // when the outcome is known.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto lock = Acquire(home_);
      const char* msg = lock ? "ok" : "no";
      (void)!::write(fds[1], msg, 2);
      // Keeps the lock variable in scope, and so the lock held, until the kill. It also keeps the
      // child from returning into the test program.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that dies early makes the read return 0
    // and fail the check instead of blocking for good.
    char buf[2] = {};
    EXPECT_EQ(::read(fds[0], buf, 2), 2);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, 2), "ok");
    return static_cast<uint32_t>(pid);
#endif
  }

  // Ends the holder by force, without a release.
  static void killHolder(uint32_t pid) {
#ifdef _WIN32
    EXPECT_FALSE(platform::KillProcess(pid));
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
#endif
  }

  std::string home_;
};

TEST_F(InstanceTest, SecondLaunchWhileAnotherProcessHoldsTheLockGetsErrRunning) {
  uint32_t child = holdInAnotherProcess();
  ASSERT_NE(child, 0u);
  auto second = Acquire(home_);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrRunning));
  EXPECT_EQ(second.error().Message(), "the companion is already running");
  // Windows keeps the locked byte from other readers (Wine does not).
  if (auto held = fileio::ReadFile(home_ + "/companion.lock")) {
    // Still the holder's id: the refused Acquire did not write to the file.
    EXPECT_EQ(*held, std::to_string(child) + "\n");
  } else {
#ifdef _WIN32
    EXPECT_TRUE(platform::HeldOpenByAnotherProcess(held.error())) << held.error().Message();
#else
    ADD_FAILURE() << held.error().Message();
#endif
  }

  // The holder dies without releasing: the system dropped its lock (on
  // Windows once the killed process is gone, a moment later).
  killHolder(child);
  auto third = Acquire(home_);
  // Retries only while the lock counts as held, for at most 200 times 25 ms, 5 s in all; another
  // error ends the loop at once.
  for (int i = 0; i < 200 && !third && third.error().Is(ErrRunning); i++) {
    std::this_thread::sleep_for(25ms);
    third = Acquire(home_);
  }
  ASSERT_TRUE(third.has_value()) << third.error().Message();
  // The new holder's id has replaced the dead one's.
  EXPECT_EQ(lockText(), std::to_string(platform::SelfPid()) + "\n");
  EXPECT_FALSE((*third)->Release());
}

TEST_F(InstanceTest, ASecondOpenInTheSameProcessSeesTheLockHeld) {
  auto first = Acquire(home_);
  ASSERT_TRUE(first.has_value());
  // A lock that belonged to the process as a whole would let this second Acquire through.
  auto second = Acquire(home_);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrRunning));
  ASSERT_FALSE((*first)->Release());
  auto again = Acquire(home_);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->Release());
  EXPECT_EQ(testing::ModeOf(home_ + "/companion.lock"), testing::kOwnerOnlyFile);  // stays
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

  // Written by hand with no lock held: RunningURL only reads the file, and trims both ends.
  std::ofstream(home_ + "/ui-url") << "  http://127.0.0.1:1/x \n  ";
  EXPECT_EQ(RunningURL(home_), "http://127.0.0.1:1/x");
}

// Leftovers of an earlier run (a stale ui-url.tmp, a ui-url with a wide
// mode) neither block publishing nor widen the published file.
TEST_F(InstanceTest, PublishedURLIsOwnerOnlyWhateverWasLeftBefore) {
  std::ofstream(home_ + "/ui-url.tmp") << "stale";
  // Read-only, so a writer that reused this fixed name could be refused. PublishURL makes a new
  // name each time and does not touch it.
  ASSERT_FALSE(platform::Chmod(home_ + "/ui-url.tmp", 0444));
  std::ofstream(home_ + "/ui-url") << "old";
  ASSERT_FALSE(platform::Chmod(home_ + "/ui-url", 0644));
  auto lock = Acquire(home_);
  ASSERT_TRUE(lock.has_value());
  ASSERT_FALSE((*lock)->PublishURL("http://127.0.0.1:5173/tok/"));
  EXPECT_EQ(RunningURL(home_), "http://127.0.0.1:5173/tok/");
  // The old file had mode 0644; the rename puts the new file in its place, so the new file's mode
  // counts.
  EXPECT_EQ(testing::ModeOf(home_ + "/ui-url"), testing::kOwnerOnlyFile);
  ASSERT_FALSE((*lock)->Release());
}

TEST_F(InstanceTest, MissingHomeFailsToOpen) {
  // Acquire does not create the folder, so the open itself fails, and the message carries the
  // system's error behind the prefix.
  auto lock = Acquire(home_ + "/missing");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().Message(), "open the instance lock: open " + home_ + "/missing" + kSep +
                                        "companion.lock: " + kNoSuchFolder);
}

}  // namespace
}  // namespace qv::instance
