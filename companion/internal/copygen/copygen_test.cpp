/*
 * Checks Fill row by row: a template, its markers and the expected text.
 */
#include "companion/internal/copygen/copygen.h"

#include <gtest/gtest.h>

namespace qv::copygen {
namespace {

// The row that maps "{flavor}" to itself would never end if output were scanned again. In "{ab}"
// the marker "{a" gives "1" and the scan goes on at "b}", which no marker matches, so the result
// is "1b}".
TEST(FillTest, ReplacesMarkersInOnePass) {
  struct Row {
    std::string tmpl;
    std::vector<Pair> pairs;
    std::string want;
  } rows[] = {
      {"That is {flavor}.", {{"{flavor}", "Retail"}}, "That is Retail."},
      {"That is {flavor}.", {{"{flavor}", "{flavor}"}}, "That is {flavor}."},
      {"That is {flavor}.", {}, "That is {flavor}."},
      {"That is {flavor}.", {{"{flavor}", ""}}, "That is ."},
      {"{a}{b}", {{"{a}", "{b}"}, {"{b}", "B"}}, "{b}B"},  // values are not scanned again
      {"{name} and {name}", {{"{name}", "x"}}, "x and x"},
      {"{ab}", {{"{a", "1"}, {"{ab}", "2"}}, "1b}"},  // the marker given first wins
      {"{store} was not available.",
       {{"{store}", "Secret Service"}},
       "Secret Service was not available."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tmpl);
    EXPECT_EQ(Fill(row.tmpl, row.pairs), row.want);
  }
}

}  // namespace
}  // namespace qv::copygen
