/*
 * Checks the choice on icon files built in memory, where the picked image names its own width, and
 * then on damaged copies of one.
 */
#include "companion/platform/tray/ico.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

// An icon file with images of the given widths, each image's bytes being
// its width as text.
std::string ico(std::initializer_list<int> widths) {
  // Listed as single characters, since a string literal would end at its first zero byte.
  std::string head = {0, 0, 1, 0, static_cast<char>(widths.size()), 0};
  std::string entries, body;
  // The first image starts behind the header and all entries, at 6 + 16 = 22 for a single image.
  size_t offset = 6 + 16 * widths.size();
  for (int w : widths) {
    std::string bytes = std::to_string(w);
    char e[16] = {static_cast<char>(w % 256), static_cast<char>(w % 256), 0, 0, 1, 0, 32, 0};
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<char>(bytes.size() >> (8 * i));
    // Low byte first; the offset grows by the images already added.
    for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<char>((offset + body.size()) >> (8 * i));
    entries.append(e, 16);
    body += bytes;
  }
  return head + entries + body;
}

TEST(IcoImage, PicksTheSmallestLargeEnoughElseTheLargest) {
  std::string file = ico({16, 20, 24, 32, 40, 48});
  EXPECT_EQ(IcoImage(file, 16), "16");
  EXPECT_EQ(IcoImage(file, 18), "20");
  EXPECT_EQ(IcoImage(file, 32), "32");
  EXPECT_EQ(IcoImage(file, 64), "48");
  // The larger image comes first here, so the smaller one has to replace it.
  EXPECT_EQ(IcoImage(ico({48, 16}), 8), "16");
}

TEST(IcoImage, RefusesDamagedFiles) {
  std::string file = ico({16});
  EXPECT_EQ(IcoImage("", 16), "");
  // The only entry ends at byte 22, so 10 bytes cut it.
  EXPECT_EQ(IcoImage(file.substr(0, 10), 16), "");               // entry cut short
  EXPECT_EQ(IcoImage(file.substr(0, file.size() - 1), 16), "");  // image cut short
  std::string cursor = file;
  // Byte 2 holds the file's type: 1 is an icon, 2 a cursor.
  cursor[2] = 2;
  EXPECT_EQ(IcoImage(cursor, 16), "");
}

}  // namespace
}  // namespace qv::platform
