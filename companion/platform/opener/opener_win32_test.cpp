/*
 * Starts real programs through StartProgram and checks what arrives at the other end. The quoting
 * test gives a helper executable an output path and a list of awkward arguments; readArgs then
 * waits for that file and splits it at its NUL bytes, so that the list can be compared entry by
 * entry. The other tests check the error for a program that is not there, and the exact program
 * and arguments a link would be opened with, without opening one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companion/platform/opener/opener.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

// The helper has to lie in the folder of the test binary; the working folder plays no part.
std::filesystem::path helperPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / "argv_dump.exe";
}

std::vector<std::string> readArgs(const std::filesystem::path& file) {
  std::string got;
  // StartProgram returns without waiting for the child, so its file is polled for: 3000 rounds of
  // 10 ms, about 30 s. If it never appears, the read gives nothing and the result is an empty
  // list.
  for (int i = 0; i < 3000 && !std::filesystem::exists(file); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file, std::ios::binary);
  got.assign(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < got.size(); i++) {
    // Each NUL ends one argument, so empty ones survive: the bytes "\0plain\0" give "" and
    // "plain".
    if (got[i] == '\0') {
      args.push_back(got.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// Each argument reaches the child as one argv entry, whatever it holds.
TEST(StartProgramTest, QuotesArgumentsByTheSystemRules) {
  auto dir = std::filesystem::temp_directory_path() / "qv-opener-test";
  std::filesystem::create_directories(dir);
  auto out = dir / "args";
  // A file left by an earlier run would end the wait in readArgs at once, with old contents.
  std::filesystem::remove(out);
  // A backslash just before a closing quote would escape that quote, hence the entries that end in
  // one and in two; an empty argument vanishes unless it is quoted.
  std::vector<std::string> args = {"",
                                   "plain",
                                   "with space",
                                   "C:\\Program Files\\Quorvane\\",
                                   "trailing\\\\",
                                   "say \"hi\"",
                                   "\\\"already\\\"",
                                   "a\tb",
                                   "%PATH% & calc",
                                   "\xC3\x86sir"};
  std::vector<std::string> all = {out.string()};
  all.insert(all.end(), args.begin(), args.end());
  ASSERT_FALSE(StartProgram(helperPath().string(), all));
  EXPECT_EQ(readArgs(out), args);
  std::filesystem::remove_all(dir);
}

TEST(StartProgramTest, MissingProgramIsAnError) {
  base::Error err = StartProgram("C:\\nonexistent\\qv-opener.exe", {"x"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("qv-opener"), std::string::npos) << err.Message();
}

// The system's own rundll32, by its full path: a rundll32.exe in the
// working folder or on PATH is never started in its place.
TEST(OpenerTest, UsesTheSystemsUrlHandlerByItsFullPath) {
  EXPECT_EQ(OpenerProgram(), win32::SystemProgram("rundll32.exe"));
  EXPECT_TRUE(std::filesystem::exists(win32::Widen(OpenerProgram()))) << OpenerProgram();
  EXPECT_EQ(OpenerArgs("https://example.test/x"),
            (std::vector<std::string>{"url.dll,FileProtocolHandler", "https://example.test/x"}));
}

}  // namespace
}  // namespace qv::platform
