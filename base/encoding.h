// Byte encodings: standard base64 with padding, and hexadecimal.
//
//   base::Base64Encode("hi")        // "aGk="
//   base::Base64Decode("aGk=")      // "hi"
//   base::HexEncode("\x01\xff")     // "01ff"
//
// May use: no other component.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::base {

std::string Base64Encode(std::string_view bytes);
// Refuses characters outside the standard alphabet, missing or misplaced
// padding, and non-zero trailing bits: "base64: illegal data at byte %d".
Result<std::string> Base64Decode(std::string_view text);

std::string HexEncode(std::string_view bytes, bool upper = false);
// Refuses odd lengths and non-hex characters: "hex: invalid text %q".
Result<std::string> HexDecode(std::string_view text);

}  // namespace qv::base
