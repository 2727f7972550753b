// UTF-8 decoding of one rune.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::base {

// Decodes the rune at text[i]. Returns its length in bytes (1 to 4), or 0
// when the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included). REQUIRES: i < text.size().
size_t DecodeRune(std::string_view text, size_t i, uint32_t* rune);

}  // namespace qv::base
