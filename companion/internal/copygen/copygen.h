// Fills the {name} markers of the program's copy texts.
//
//   copygen::Fill("That is {flavor}.", {{"{flavor}", "Retail"}})   // "That is Retail."
//
// One pass from left to right: replaced text is not scanned again, matches
// do not overlap, and where two markers could match at one place the one
// given first wins. A marker without a value stays; an empty value removes
// the marker.
//
// May use: no other component.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::copygen {

using Pair = std::pair<std::string_view, std::string_view>;  // marker (braces included), value

std::string Fill(std::string_view tmpl, const std::vector<Pair>& pairs);

}  // namespace qv::copygen
