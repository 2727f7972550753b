/*
 * Table tests for the three text rules of a character: which ruleset a realm name yields, when a
 * character counts as valid, and how its key is spelled. The rows concentrate on the edges, such
 * as words without a change of case, white space outside ASCII and letters from several scripts,
 * and each loop traces its row so that a failure names the input or the wanted key.
 */
#include "companion/internal/character/character.h"

#include <gtest/gtest.h>

namespace qv::character {
namespace {

// "DoomhowlHC" and "Doomhowlhc" differ only in the case of the ending, which decides whether a
// suffix inside the word counts.
TEST(RulesetFromRealmTest, FirstMatchingWordDecides) {
  struct Row {
    std::string realm;
    std::string want;
  } rows[] = {
      {"", "normal"},
      {"---", "normal"},
      {"Stonecrest PvP", "pvp"},
      {"Stonecrest-RP", "rp"},
      {"Hardcore3", "hardcore"},
      {"DoomhowlHC", "hardcore"},
      {"Doomhowlhc", "normal"},
      {"DOOMHC", "normal"},
      {"StonecrestRoleplay", "rp"},
      {"BigPvE RP", "normal"},
      {"Zul'jin", "normal"},
      {"\xC3\x86rpvp", "normal"},  // Ærpvp: the Æ separates
      {"Old Normal PvP", "normal"},
      {"x hc", "hardcore"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.realm);
    EXPECT_EQ(RulesetFromRealm(row.realm), row.want);
  }
}

// The last row holds an ideographic space before "x": trimming leaves "x", so the name is not
// empty.
TEST(CharacterTest, ValidTrimsUnicodeWhiteSpace) {
  struct Row {
    Character c;
    bool want;
  } rows[] = {
      {{"eu", "normal", "Ann"}, true},
      {{"", "normal", "Ann"}, false},
      {{"eu", " ", "Ann"}, false},
      {{"eu", "normal", "\t"}, false},
      {{"eu", "normal", "\xC2\xA0"}, false},  // no-break space
      {{"eu", "normal", "\xE3\x80\x80x"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.c.Region + "/" + row.c.Ruleset + "/" + row.c.Name);
    EXPECT_EQ(row.c.Valid(), row.want);
  }
}

// The tab inside "A\tB" survives because only the plain blank becomes "-", and " EU" keeps its
// leading blank in the key.
TEST(CharacterTest, KeyLowerCasesAndJoinsOnlyTheNameTrimmed) {
  struct Row {
    Character c;
    std::string want;
  } rows[] = {
      {{"EU", "Hardcore", " Ann Lee "}, "eu/hardcore/ann-lee"},
      {{"eu", "normal", "A\tB"}, "eu/normal/a\tb"},
      {{" EU", "Normal ", "x"}, " eu/normal /x"},
      {{"EU", "PvP", "\xC3\x84gir \xCE\x91"}, "eu/pvp/\xC3\xa4gir-\xCE\xB1"},  // Ägir Α
      // Unicode's simple lower-case mapping, every script: not case folding
      // (final sigma stays), one code point for one.
      {{"EU", "Normal", "ǄemaƁ"}, "eu/normal/ǆemaɓ"},
      {{"EU", "Normal", "ԱրամᲐნა"}, "eu/normal/արամანა"},
      {{"EU", "Normal", "ＡＢΩÅ"}, "eu/normal/ａｂωå"},
      {{"EU", "Normal", "ΟΔΥΣΣΕΥΣ"}, "eu/normal/οδυσσευσ"},
      {{"EU", "Normal", "Οδυσσεύς"}, "eu/normal/οδυσσεύς"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(row.c.Key(), row.want);
  }
}

}  // namespace
}  // namespace qv::character
