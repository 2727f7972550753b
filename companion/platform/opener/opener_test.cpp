#include "companion/platform/opener/opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qv::platform {
namespace {

// The argument reaches the program as one argv entry: shell syntax in a
// link is never run.
TEST(StartProgramTest, PassesArgumentsWithoutAShell) {
  char tmpl[] = "/tmp/qv-opener-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string out = dir + "/out";
  std::string marker = dir + "/pwned";
  std::string arg = "x; touch " + marker;
  ASSERT_FALSE(StartProgram("/bin/sh", {"-c", "printf %s \"$1\" > " + out, "sh", arg}));
  // The program is not waited for: poll for what it wrote.
  std::string got;
  for (int i = 0; i < 1000 && got != arg; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(got, arg);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);

  base::Error err = StartProgram("/nonexistent/qv-opener", {"x"});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("No such file or directory"));
}

// An opener that ends at once with a failure status found nothing to open
// the link with: that is a failure, not a browser that opened. One still
// running after a moment has taken the link.
TEST(StartProgramTest, AnOpenerThatFailsAtOnceIsAFailure) {
  base::Error err = StartProgram("/bin/sh", {"-c", "exit 3"});
  EXPECT_EQ(err.Message(), "exec: \"/bin/sh\": exited with status 3");
  EXPECT_FALSE(StartProgram("/bin/sh", {"-c", "exit 0"}));
  EXPECT_FALSE(StartProgram("/bin/sh", {"-c", "exec sleep 2 >/dev/null 2>&1"}));
}

}  // namespace
}  // namespace qv::platform
