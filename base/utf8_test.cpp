#include "base/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>

namespace qv::base {
namespace {

TEST(ToLower, Texts) {
  struct Row {
    std::string_view in, want;
  } rows[] = {
      {"Ragnaros", "ragnaros"},
      {"ÉLODIE Zoë", "élodie zoë"},
      {"İLKER", "ilker"},  // capital I with dot lower-cases to ASCII
      {"\xE2\x84\xAA"
       "ELTHAS",
       "kelthas"},  // Kelvin sign
      {"ŁUKASZ ŸVES", "łukasz ÿves"},
      {"ΖΕΥΣ Ώ", "ζευσ ώ"},  // simple mapping: no final sigma,
      {"ВЛАДЫКА ЁЖ Ѓ", "владыка ёж ѓ"},
      {"Ǆ日本", "Ǆ日本"},  // outside the table: unchanged
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes kept
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(ToLower(r.in), r.want);
  }
}

// The table agrees with the C library's Unicode lower-casing over every rune
// of the blocks it covers.
TEST(ToLower, AgreesWithTheCLibraryOverItsBlocks) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8";
  for (uint32_t r = 0; r < 0x500; ++r) {
    if (r >= 0x180 && r < 0x370) continue;  // Latin Extended-B, IPA: not covered
    SCOPED_TRACE(r);
    EXPECT_EQ(ToLowerRune(r), static_cast<uint32_t>(std::towlower(static_cast<wint_t>(r))));
  }
  EXPECT_EQ(ToLowerRune(0x212A), 'k');
  std::setlocale(LC_CTYPE, "C");
}

TEST(AppendRune, RoundTripsThroughDecodeRune) {
  for (uint32_t r : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    AppendRune(&s, r);
    uint32_t back = 0;
    EXPECT_EQ(DecodeRune(s, 0, &back), s.size());
    EXPECT_EQ(back, r);
  }
}

}  // namespace
}  // namespace qv::base
