// UTF-8 decoding of one rune, and lower-casing of text.
//
//   uint32_t r;
//   size_t n = base::DecodeRune(text, i, &r);    // 0: not valid UTF-8 here
//   base::ToLower("ÉLODIE İLKER")                // "élodie ilker"
//
// May use: no other component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

// Decodes the rune at text[i]. Returns its length in bytes (1 to 4), or 0
// when the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included). REQUIRES: i < text.size().
size_t DecodeRune(std::string_view text, size_t i, uint32_t* rune);

// Appends the UTF-8 form of `rune` (REQUIRES: a valid scalar value).
void AppendRune(std::string* out, uint32_t rune);

// The lower-case form of one rune by the simple (one-to-one) Unicode
// mapping, for the scripts that player and creature names are written in:
// ASCII, Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic (basic
// and the U+0400 block's extensions). Also U+0130 (capital I with dot) to
// "i" and U+212A (Kelvin sign) to "k", the two non-ASCII runes whose lower
// case is ASCII. Every other rune is returned unchanged.
uint32_t ToLowerRune(uint32_t rune);

// `text` with every rune lower-cased by `ToLowerRune`. Bytes that are not
// valid UTF-8 are kept as they are.
std::string ToLower(std::string_view text);

}  // namespace qv::base
