// Texts of STRING columns must be UTF-8: a reader may refuse a whole file
// over one bad text. These make any bytes into valid UTF-8.
//
//   if (!IsUtf8(name)) name = store(ToUtf8(name));   // "bad\xff" ->
//   "bad\uFFFD"
//
// May use: base, event.
#pragma once

#include <string>
#include <string_view>

namespace qv::parquet {

// Whether `v` is valid UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool IsUtf8(std::string_view v);

// `v` with each byte that does not begin a valid UTF-8 sequence replaced
// by U+FFFD, as our JSON writer does.
std::string ToUtf8(std::string_view v);

}  // namespace qv::parquet
