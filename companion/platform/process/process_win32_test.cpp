/*
 * Runs the process functions against real processes: this test program, a helper that writes down
 * its arguments, and cmd.exe. Detached and hidden starts return before the child has done its
 * work, so those tests poll the file system for its effect, with a bounded number of tries. A
 * base::Error is true when it holds an error, so ASSERT_FALSE around a call demands success.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "companion/platform/process/process.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

std::filesystem::path selfExe() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self);
}

TEST(ListProcessesTest, FindsThisProcessWithItsPathOnlyWhenAsked) {
  std::string name = selfExe().filename().string();
  // The filter accepts this program's name alone, so every other process must come back with an
  // empty Path.
  auto all = ListProcesses([&](std::string_view n) { return n == name; });
  ASSERT_TRUE(all) << all.error().Message();
  bool found = false;
  for (const Proc& p : *all) {
    if (p.Name == name) {
      found = true;
      // Compared as files, not as text, since two spellings may name the same file.
      EXPECT_TRUE(std::filesystem::equivalent(p.Path, selfExe())) << p.Path;
    } else {
      EXPECT_EQ(p.Path, "") << p.Name;
    }
  }
  EXPECT_TRUE(found);
}

TEST(StartDetachedTest, PassesEachArgumentWholeAndRunsInTheFolder) {
  auto dir = std::filesystem::temp_directory_path() / "qv-process-test";
  std::filesystem::create_directories(dir);
  auto out = dir / "args";
  // A file left by an earlier run could already hold the wanted bytes and pass the test without
  // the helper.
  std::filesystem::remove(out);
  auto helper = selfExe().parent_path().parent_path() / "opener" / "argv_dump.exe";
  // The first argument tells the helper where to write. The others are hard to quote: a space, a
  // backslash right before the closing quote, inner quotes, and an empty argument.
  std::vector<std::string> args = {out.string(), "with space", "C:\\Program Files\\Q\\",
                                   "say \"hi\"", ""};
  ASSERT_FALSE(StartDetached(helper.string(), args, dir.string()));
  std::string want;
  // Each argument ends in a NUL, so the empty one still counts: 11 + 20 + 9 + 1 = 41 bytes.
  for (size_t i = 1; i < args.size(); ++i) want += args[i] + '\0';
  // The helper may be seen halfway through its writing.
  std::string got;
  // Up to 3000 waits of 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(got, want);
  // The folder is the helper's working folder until it exits.
  std::error_code ec;
  for (int i = 0; i < 1000; ++i) {
    std::filesystem::remove_all(dir, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ec) << ec.message();
}

TEST(StartDetachedTest, AMissingProgramIsAnError) {
  base::Error err = StartDetached("C:\\nonexistent\\quorvane-companion.exe", {}, "");
  ASSERT_TRUE(err);
  // Only the start of the message is compared; the rest comes from the system.
  EXPECT_EQ(err.Message().rfind("start C:\\nonexistent\\quorvane-companion.exe: ", 0), 0u)
      << err.Message();
}

TEST(RunHiddenTest, GivesTheExitCodeAndStartsCommandLinesAsWritten) {
  auto code = RunHidden("C:\\windows\\system32\\cmd.exe", {"/c", "exit 7"});
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 7);
  auto dir = std::filesystem::temp_directory_path() / "qv-cmdline-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "gone");
  // The command line repeats cmd.exe as its first word because it is passed on as written. The
  // working folder is the parent of dir, so the child does not sit in a folder being removed.
  ASSERT_FALSE(StartHiddenCommandLine("C:\\windows\\system32\\cmd.exe",
                                      "cmd.exe /c rmdir /s /q \"" + (dir / "gone").string() + "\"",
                                      dir.parent_path().string()));
  // The start does not wait for rmdir, so its effect is awaited for about a minute.
  for (int i = 0; i < 6000 && std::filesystem::exists(dir / "gone"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace qv::platform
