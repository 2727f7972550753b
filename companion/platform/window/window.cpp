/*
 * Plain arithmetic and formatting with no system calls, so it builds and can be tested on every
 * platform.
 */
#include "companion/platform/window/window.h"

#include <algorithm>
#include <cstdio>

namespace qv::platform {

uint32_t ColorRef(Rgba c) { return uint32_t{c.R} | uint32_t{c.G} << 8 | uint32_t{c.B} << 16; }

std::string WebViewColor(Rgba c) {
  // Eight digits and the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
  return text;
}

Point Centre(Rect work, long width, long height) {
  long left = work.Left + (work.Right - work.Left - width) / 2;
  long top = work.Top + (work.Bottom - work.Top - height) / 2;
  // A window larger than the work area gives a negative offset; the clamp keeps its top left
  // corner visible.
  return {std::max(left, work.Left), std::max(top, work.Top)};
}

}  // namespace qv::platform
