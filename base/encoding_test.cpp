/*
 * Checks base64 and hexadecimal both ways: known pairs are encoded and decoded back, and malformed
 * texts must give an error, not bytes.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(EncodingTest, Base64) {
  struct Row {
    std::string bytes, text;
  };
  // The lengths cover each padding case, and the last row needs an explicit length because its
  // first byte is zero.
  const Row rows[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Base64Encode(row.bytes), row.text);
    auto back = Base64Decode(row.text);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(*back, row.bytes);
  }
  // The rows include cut-off groups, a foreign character, non-zero bits under the padding, and
  // padding that comes too early or before the last group.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v*A==", "Zh==", "Zg==Zg==", "=Zg="}) {
    SCOPED_TRACE(bad);
    auto r = Base64Decode(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message().rfind("base64: illegal data at byte ", 0), 0u);
  }
}

TEST(EncodingTest, Hex) {
  EXPECT_EQ(HexEncode(std::string("\x01\xab\xff", 3)), "01abff");
  EXPECT_EQ(HexEncode("\xab", true), "AB");
  EXPECT_EQ(HexDecode("01ABff").value(), std::string("\x01\xab\xff", 3));
  EXPECT_EQ(HexDecode("abc").error().Message(), "hex: invalid text \"abc\"");
  EXPECT_FALSE(HexDecode("zz").has_value());
}

}  // namespace
}  // namespace qv::base
