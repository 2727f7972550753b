/*
 * Picks one image from an icon file in a single pass over its 16-byte entries; any entry that
 * points outside the file makes the result empty.
 */
#include "companion/platform/tray/ico.h"

#include <cstdint>

namespace qv::platform {
namespace {

uint32_t le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

std::string_view IcoImage(std::string_view ico, int size) {
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return {};
  size_t count = le(ico, 4, 2);
  if (ico.size() < 6 + 16 * count) return {};
  std::string_view best;
  int bestSize = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * i;
    int width = static_cast<int>(le(ico, entry, 1));
    // The width has one byte, which cannot hold 256, so 0 stands for it.
    if (width == 0) width = 256;
    uint32_t length = le(ico, entry + 8, 4);
    uint32_t offset = le(ico, entry + 12, 4);
    // Subtracting after the first test avoids a sum of offset and length that could overflow.
    if (offset > ico.size() || length > ico.size() - offset) return {};
    // For size 18 among 16, 20 and 24: 16 is taken as the first, 20 replaces it as large enough,
    // and 24 is no smaller than 20.
    bool better = best.empty() || (width >= size && (bestSize < size || width < bestSize)) ||
                  (width < size && bestSize < size && width > bestSize);
    if (better) {
      best = ico.substr(offset, length);
      bestSize = width;
    }
  }
  return best;
}

}  // namespace qv::platform
