/*
 * Checks the text conversions, the typed errors and the lookup of system programs against the real
 * Windows calls. The error tests plant a code with SetLastError, and the lookup test changes the
 * process environment and puts it back.
 */
#include "companion/platform/win32/win32.h"

#include <gtest/gtest.h>

#include "companion/platform/syserr/syserr.h"

namespace qv::platform::win32 {
namespace {

TEST(Win32Test, TextsRoundTripThroughUtf16) {
  // Covers empty text, backslashes, two- and four-byte UTF-8 sequences.
  for (std::string s : {"", "plain", "C:\\Games\\World of Warcraft\\_retail_", "Ærøskøbing Ω",
                        "\xF0\x9F\x90\x89 dragon"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Narrow(Widen(s)), s);
  }
  EXPECT_EQ(Widen("\xF0\x9F\x90\x89").size(), 2u);  // a surrogate pair
}

TEST(Win32Test, LastErrorIsTyped) {
  SetLastError(ERROR_SHARING_VIOLATION);
  base::Error err = LastError("open", "C:\\x.txt");
  EXPECT_TRUE(HeldOpenByAnotherProcess(err));
  const WindowsCode* code = err.As<WindowsCode>();
  ASSERT_NE(code, nullptr);
  // ERROR_SHARING_VIOLATION is 32.
  EXPECT_EQ(code->Code, 32u);
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(IsNotExist(LastError("open", "C:\\x.txt")));
}

// The folder SystemRoot names, else the system's Windows folder; never a
// bare name that the working folder or PATH could answer.
TEST(Win32Test, SystemProgramsLieInSystem32UnderSystemRoot) {
  wchar_t saved[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  // The trailing backslash must not appear twice in the result.
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", L"D:\\Elsewhere\\"));
  EXPECT_EQ(SystemProgram("taskkill.exe"), "D:\\Elsewhere\\System32\\taskkill.exe");
  // A null value removes the variable, which forces the fallback to the system's Windows folder.
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", nullptr));
  wchar_t windows[MAX_PATH];
  UINT w = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GT(w, 0u);
  EXPECT_EQ(SystemProgram("cmd.exe"),
            Narrow(std::wstring_view(windows, w)) + "\\System32\\cmd.exe");
  // The environment is shared by the whole process, so later tests need the old value back.
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", saved));
}

}  // namespace
}  // namespace qv::platform::win32
