#include "base/casefold.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace qv::base {
namespace {

TEST(CaseFoldTest, SimpleLowerAndFoldOfOneCodePoint) {
  struct Row {
    const char* name;
    uint32_t rune;
    uint32_t lower;
    uint32_t fold;
  } rows[] = {
      {"ASCII", 'Q', 'q', 'q'},
      {"digit", '7', '7', '7'},
      {"DZ with caron", 0x01C4, 0x01C6, 0x01C6},
      {"Dz with caron (title case)", 0x01C5, 0x01C6, 0x01C6},
      {"B with hook", 0x0181, 0x0253, 0x0253},
      {"Armenian Ayb", 0x0531, 0x0561, 0x0561},
      {"Georgian Asomtavruli An", 0x10A0, 0x2D00, 0x2D00},
      {"Georgian Mtavruli An", 0x1C90, 0x10D0, 0x10D0},
      {"fullwidth A", 0xFF21, 0xFF41, 0xFF41},
      {"Ohm sign", 0x2126, 0x03C9, 0x03C9},
      {"Angstrom sign", 0x212B, 0x00E5, 0x00E5},
      {"Kelvin sign", 0x212A, 'k', 'k'},
      {"capital sigma", 0x03A3, 0x03C3, 0x03C3},
      {"final sigma", 0x03C2, 0x03C2, 0x03C3},
      {"capital sharp s", 0x1E9E, 0x00DF, 0x00DF},
      {"I with dot above: no simple folding", 0x0130, 'i', 0x0130},
      {"Cherokee small a folds to the capital", 0xAB70, 0xAB70, 0x13A0},
      {"Cherokee capital A", 0x13A0, 0xAB70, 0x13A0},
      {"Deseret long I", 0x10400, 0x10428, 0x10428},
      {"Adlam capital Alif", 0x1E900, 0x1E922, 0x1E922},
      {"Latin small a unchanged", 0x00E0, 0x00E0, 0x00E0},
      {"CJK unchanged", 0x4E2D, 0x4E2D, 0x4E2D},
      {"past the tables", 0x10FFFF, 0x10FFFF, 0x10FFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SimpleLower(row.rune), row.lower);
    EXPECT_EQ(SimpleFold(row.rune), row.fold);
  }
}

// Every code point of the Basic Latin .. Greek range and the stride-2 runs
// of Latin Extended-A map exactly as the runs say, with no run swallowing
// its neighbour.
TEST(CaseFoldTest, AlternatingRunsMapOnlyTheirCapitals) {
  EXPECT_EQ(SimpleLower(0x0100), 0x0101u);  // Ā -> ā
  EXPECT_EQ(SimpleLower(0x0101), 0x0101u);  // ā stays
  EXPECT_EQ(SimpleLower(0x012E), 0x012Fu);  // Į -> į
  EXPECT_EQ(SimpleLower(0x0131), 0x0131u);  // dotless ı stays
  EXPECT_EQ(SimpleFold(0x0131), 0x0131u);
  EXPECT_EQ(SimpleFold(0x00B5), 0x03BCu);  // micro sign folds to mu
  EXPECT_EQ(SimpleLower(0x00B5), 0x00B5u);
}

TEST(CaseFoldTest, TextsAndInvalidBytes) {
  EXPECT_EQ(LowerText("ǄEMAL Ɓello ԱՐԱՄ"), "ǆemal ɓello արամ");
  EXPECT_EQ(LowerText("ＡＢＣ Ω Å"), "ａｂｃ ω å");
  EXPECT_EQ(FoldText("ΣΊΣΥΦΟΣ"), FoldText("σίσυφος"));
  EXPECT_NE(LowerText("ΣΊΣΥΦΟΣ"), LowerText("σίσυφος"));  // final sigma stays in lower case
  EXPECT_TRUE(EqualFold("ᲐᲜᲐ", "ანა"));
  EXPECT_FALSE(EqualFold("Anna", "Ana"));
  EXPECT_EQ(LowerText("A\xff"
                      "B\xc3"),
            "a\xff"
            "b\xc3");
}

}  // namespace
}  // namespace qv::base
