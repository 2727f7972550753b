// Unicode's simple lower-case mapping and simple case folding, as full
// tables (generated from the Unicode data files by scripts/gen-casefold.py).
//
//   base::LowerText("ǄEMAL")                  // "ǆemal" (simple lower case)
//   base::FoldText("Straße") == base::FoldText("STRAẞE")   // case-blind match
//
// Lower-casing is for texts shown or stored lower-case (character keys);
// case folding is for comparing texts without regard to case (the logging
// character judge, name matching): it also folds, for example, final sigma
// and the other lower-case sigma together, and the Cherokee small letters
// to their capitals. Both are one code point to one code point; texts never
// change length in code points.
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

// The simple lower-case mapping of one code point (UnicodeData.txt's
// field 13); every other code point is returned unchanged.
uint32_t SimpleLower(uint32_t rune);

// The simple case folding of one code point (CaseFolding.txt's statuses C
// and S); every other code point is returned unchanged.
uint32_t SimpleFold(uint32_t rune);

// `text` with every code point mapped by SimpleLower / SimpleFold. Bytes
// that are not valid UTF-8 are kept as they are.
std::string LowerText(std::string_view text);
std::string FoldText(std::string_view text);

// Whether the two texts are equal after case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace qv::base
