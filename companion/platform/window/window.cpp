#include "companion/platform/window/window.h"

#include <algorithm>
#include <cstdio>

namespace qv::platform {

uint32_t ColorRef(Rgba c) { return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16; }

std::string WebViewColor(Rgba c) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", c.a, c.r, c.g, c.b);
  return text;
}

Point Centre(Rect work, long width, long height) {
  long left = work.left + (work.right - work.left - width) / 2;
  long top = work.top + (work.bottom - work.top - height) / 2;
  return {std::max(left, work.left), std::max(top, work.top)};
}

}  // namespace qv::platform
