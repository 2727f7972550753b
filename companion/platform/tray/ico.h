// Choosing the image of an ICO file for a size.
//
// May use: base, platform/win32.
#pragma once

#include <string_view>

namespace qv::platform {

// The bytes of the image of `ico` that fits `size` pixels best: the
// smallest at least that large, else the largest. Empty when `ico` is not a
// well-formed icon file.
std::string_view IcoImage(std::string_view ico, int size);

}  // namespace qv::platform
