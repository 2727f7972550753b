/*
 * Checks the tone mapping and then reads the icon bytes by hand, from the ICO header through its
 * directory entries to the PNG header of each image. ICO numbers are little-endian and PNG numbers
 * big-endian, hence the two readers.
 */
#include "companion/internal/icon/icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::icon {
namespace {

// Starts at the highest byte: 20 00 in hex reads as 0x0020, or 32. `n` may be at most 4.
uint32_t le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

uint32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(Tray, ToneChoosesItsIconAndAnythingElseIsOff) {
  EXPECT_NE(Tray("on"), Tray("off"));
  EXPECT_NE(Tray("warn"), Tray("on"));
  EXPECT_NE(Tray("bad"), Tray("warn"));
  // Equal data pointers show that the very same embedded bytes are returned; "ON" shows that case
  // matters.
  for (std::string tone : {"", "busy", "ON", "off"}) {
    EXPECT_EQ(Tray(tone).data(), Tray("off").data()) << tone;
  }
}

TEST(Tray, EachIconHoldsSixSquarePngImages) {
  for (std::string tone : {"on", "warn", "bad", "off"}) {
    std::string_view ico = Tray(tone);
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(le(ico, 4, 2), 6u);
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < 6; ++i) {
      // Entries of 16 bytes follow the 6-byte header, so entry 2 starts at 38.
      size_t entry = 6 + 16 * i;
      EXPECT_EQ(le(ico, entry + 6, 2), 32u) << tone;  // bits per pixel
      uint32_t length = le(ico, entry + 8, 4);
      uint32_t offset = le(ico, entry + 12, 4);
      // Widened to 64 bits so that the sum cannot wrap around and pass.
      ASSERT_LE(uint64_t{offset} + length, ico.size());
      std::string_view png = ico.substr(offset, length);
      ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
      uint32_t width = be32(png, 16), height = be32(png, 20);
      EXPECT_EQ(width, height);
      // The entry has one byte for the width, in which 256 is written as 0.
      EXPECT_EQ(le(ico, entry, 1), width % 256);
      sizes.push_back(width);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 20, 24, 32, 40, 48})) << tone;
  }
}

}  // namespace
}  // namespace qv::icon
