#include "companion/platform/win32/win32.h"

#include <gtest/gtest.h>

#include "companion/platform/syserr/syserr.h"

namespace qv::platform::win32 {
namespace {

TEST(Win32Test, TextsRoundTripThroughUtf16) {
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
  EXPECT_EQ(code->Code, 32u);
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(IsNotExist(LastError("open", "C:\\x.txt")));
}

}  // namespace
}  // namespace qv::platform::win32
