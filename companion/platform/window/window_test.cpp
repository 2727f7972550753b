/*
 * Checks the colour encodings, the centring arithmetic and the default background variable. None
 * of it needs a window, and the same tests serve Windows and Linux, apart from the calls that set
 * the environment.
 */
#include "companion/platform/window/window.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(Colours, AsTheWindowManagerAndTheWebViewTakeThem) {
  // The bytes 16 11 0D come out reversed, since red is the lowest.
  EXPECT_EQ(ColorRef(kCanvas), 0x000D1116u);
  EXPECT_EQ(ColorRef(kChrome), 0x00151E2Au);
  EXPECT_EQ(ColorRef(kInk), 0x00CFE6F2u);
  EXPECT_EQ(ColorRef({1, 2, 3, 0x80}), 0x00030201u);  // alpha never reaches the top byte
  EXPECT_EQ(WebViewColor(kCanvas), "FF16110D");
  EXPECT_EQ(WebViewColor({0xab, 0, 0x0c, 0x7f}), "7FAB000C");
}

// In the last case the spare width is 1280 - 1300 = -20, which would put the left edge at -1290;
// it is held at -1280. The top is (1024 - 480) / 2 = 272.
TEST(Centre, HalvesTheSpareRoomAndNeverLeavesTheWorkArea) {
  struct Case {
    Rect work;
    long width, height;
    Point want;
  } cases[] = {
      {{0, 0, 1920, 1040}, 800, 620, {560, 210}},
      {{0, 0, 1921, 1041}, 800, 620, {560, 210}},       // remainders dropped
      {{1920, 40, 3840, 1080}, 800, 620, {2480, 250}},  // second monitor, taskbar on top
      {{0, 0, 700, 500}, 800, 620, {0, 0}},             // larger than the work area
      {{-1280, 0, 0, 1024}, 1300, 480, {-1280, 272}},   // monitor left of the primary
  };
  for (const Case& c : cases) {
    Point got = Centre(c.work, c.width, c.height);
    EXPECT_EQ(got.X, c.want.X) << c.work.Left << "," << c.width;
    EXPECT_EQ(got.Y, c.want.Y) << c.work.Top << "," << c.height;
  }
}

TEST(WebViewBackground, SetOnlyWhenTheUserHasNotSetIt) {
#ifdef _WIN32
  // In the Windows C runtime an empty value removes the variable.
  _putenv_s("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "");
#else
  unsetenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
#endif
  PrepareWebViewBackground();
  ASSERT_NE(std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), nullptr);
  EXPECT_STREQ(std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), "FF16110D");
#ifdef _WIN32
  _putenv_s("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF000000");
#else
  setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF000000", 1);
#endif
  // The second call must leave the value set just above alone.
  PrepareWebViewBackground();
  EXPECT_STREQ(std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), "FF000000");
}

}  // namespace
}  // namespace qv::platform
