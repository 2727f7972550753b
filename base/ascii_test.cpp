#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::base {
namespace {

TEST(ASCII, TrimKeepsEachCallersSet) {
  struct Row {
    std::string in;
    std::string_view set;
    std::string both, left, right;
  };
  const std::string all = " \t\n\r\v\f";
  const Row rows[] = {
      {"", kASCIISpace, "", "", ""},
      {all, kASCIISpace, "", "", ""},
      {all + "a b" + all, kASCIISpace, "a b", "a b" + all, all + "a b"},
      {"\va\f", kASCIISpace, "a", "a\f", "\va"},
      // Space, tab, CR and LF only: vertical tab and form feed stay.
      {"\v a \f", kSpaceTabCRLF, "\v a \f", "\v a \f", "\v a \f"},
      {" \r\na\t\n", kSpaceTabCRLF, "a", "a\t\n", " \r\na"},
      // Space and tab only: a line's CR LF stays.
      {" \ta\r\n", kSpaceTab, "a\r\n", "a\r\n", " \ta\r\n"},
      // Bytes of UTF-8 are never blanks (a no-break space stays).
      {"\xC2\xA0x\xC2\xA0", kASCIISpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0",
       "\xC2\xA0x\xC2\xA0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.in));
    EXPECT_EQ(TrimASCII(row.in, row.set), row.both);
    EXPECT_EQ(TrimLeftASCII(row.in, row.set), row.left);
    EXPECT_EQ(TrimRightASCII(row.in, row.set), row.right);
  }
}

TEST(ASCII, SpaceIsTheSixBytes) {
  for (int c = 0; c < 256; c++) {
    const bool want = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    EXPECT_EQ(IsASCIISpace(static_cast<char>(c)), want) << c;
  }
}

TEST(ASCII, CaseOfAToZOnly) {
  EXPECT_EQ(LowerASCII("LocalHost-@[`{Z"), "localhost-@[`{z");
  EXPECT_EQ(LowerASCII("ÄÖ STRAẞE"), "ÄÖ straẞe");  // UTF-8 bytes unchanged
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "cONTENT-tYPE"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(EqualFoldASCII("Ä", "ä"));
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
}

// Counted in runs of 255 bytes: texts around and across the runs' ends,
// a byte at every place, and bytes above 0x7f.
TEST(ASCII, CountByte) {
  EXPECT_EQ(CountByte("", '\n'), 0u);
  EXPECT_EQ(CountByte("a\nb\n\n", '\n'), 3u);
  EXPECT_EQ(CountByte("\xff\xfe\xff", '\xff'), 2u);
  for (size_t size : {254u, 255u, 256u, 510u, 511u, 1000u}) {
    EXPECT_EQ(CountByte(std::string(size, '\n'), '\n'), size) << size;
    std::string some(size, 'x');
    size_t want = 0;
    for (size_t i = 0; i < size; i += 7) some[i] = '\n', ++want;
    EXPECT_EQ(CountByte(some, '\n'), want) << size;
  }
}

// The first match at every place around the 16-byte steps, in texts of
// every length near them, bytes above 0x7f included; none in an empty or
// matchless text, and never a byte past the end.
TEST(ASCII, FindByte) {
  EXPECT_EQ(FindByte("", 0, '\n'), nullptr);
  for (size_t size = 1; size <= 40; ++size) {
    std::string text(size + 1, 'x');
    text[size] = '\n';  // just past the end: never found
    EXPECT_EQ(FindByte(text.data(), size, '\n'), nullptr) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string t = text;
      t[at] = '\xff';
      if (at + 1 < size) t[at + 1] = '\xff';  // a second one after the first
      EXPECT_EQ(FindByte(t.data(), size, '\xff'), t.data() + at) << size << " " << at;
    }
  }
}

}  // namespace
}  // namespace qv::base
