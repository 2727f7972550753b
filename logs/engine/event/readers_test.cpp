/*
 * Runs the readers on literal text and compares each result exactly, both the value and the flag
 * that says whether one was present. The tables put the input in the trace, so a failed row names
 * itself. The readers never fail, so malformed input has an expected value like any other: absent,
 * zero, empty or skipped. The group tests build on one another, from trimming and splitting to
 * number lists and then gear and auras. Where GUIDs or names are interned, a local store outlives
 * the values that are checked.
 */
#include "logs/engine/event/readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qv::event {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Rows reach optInt by two paths. "-12" and "007" are read inline, while "+7", the hexadecimal
// forms and the 19 digits of "9223372036854775807" fall through to optIntSlow, so both must agree
// on what a number is.
TEST(OptInt, ReadsEveryForm) {
  struct Row {
    std::string in;
    OptInt want;
  } rows[] = {
      {"0x1F", {31, true}},
      {"0X1f", {31, true}},
      {"0x80000000", {0x80000000LL, true}},
      {"0xFFFFFFFFFFFFFFFF", {-1, true}},  // the 64 bits, as a signed value
      {"0X", {}},
      {"0xZZ", {}},
      {"0x1.5", {}},  // no other reading after a failed hexadecimal one
      {"0x10000000000000000", {}},
      {"-12", {-12, true}},
      {"+7", {7, true}},
      {"007", {7, true}},
      {"9223372036854775807", {kMax, true}},
      {"12.9", {12, true}},
      {"-12.9", {-12, true}},
      {"1e3", {1000, true}},
      {"nil", {}},
      {"", {}},
      {"abc", {}},
      {"1,5", {}},
      // Beyond the 64-bit range or infinite: saturated; NaN: absent.
      {"9223372036854775808", {kMax, true}},
      {"-9223372036854775809", {kMin, true}},
      {"1e30", {kMax, true}},
      {"-1e30", {kMin, true}},
      {"1e400", {kMax, true}},
      {"-1e400", {kMin, true}},
      {"inf", {kMax, true}},
      {"-Infinity", {kMin, true}},
      {"NaN", {}},
      {"-nan", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    OptInt got = optInt(row.in);
    // The value is compared for absent rows too: intOf returns V without looking at OK, so an
    // absent number must carry 0.
    EXPECT_EQ(got.V, row.want.V);
    EXPECT_EQ(got.OK, row.want.OK);
  }
}

TEST(Readers, FlagsNamesUnitFlagsAndFloats) {
  struct BoolRow {
    const char* in;
    OptBool want;
  } bools[] = {{"nil", {false, true}},
               {"0", {false, true}},
               {"1", {true, true}},
               {"true", {true, true}},
               {"", {false, false}}};
  for (const BoolRow& row : bools) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(boolOf(row.in), row.want);
  }
  EXPECT_EQ(nilless("nil"), "");
  // Only the exact text "nil" counts; other case or surrounding space makes it an ordinary name.
  EXPECT_EQ(nilless("Nil"), "Nil");
  EXPECT_EQ(nilless(" nil"), " nil");
  EXPECT_EQ(hex32("0x10a48"), 0x10a48u);
  EXPECT_EQ(hex32("0x1FFFFFFFF"), 0xFFFFFFFFu);  // the low 32 bits
  // -1 is all ones in 64 bits, so its low half is 0xFFFFFFFF.
  EXPECT_EQ(hex32("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(hex32("nil"), 0u);
  struct FloatRow {
    const char* in;
    double want;
  } floats[] = {{"1234.56", 1234.56},
                {"-20.25", -20.25},
                {"3.1416", 3.1416},
                {"0.1", 0.1},
                {"7", 7},
                {"1e-3", 0.001},
                {".5", 0.5},
                {"5.", 5},
                {"123456789012.3456789", 123456789012.3456789},
                {"nil", 0},
                {"", 0},
                {"x", 0},
                {"1e400", 0}};
  for (const FloatRow& row : floats) {
    SCOPED_TRACE(row.in);
    // Equality is exact, with no tolerance, so the reader must round as the compiler does for the
    // same literal. "1e400" gives 0 here, whereas optInt saturates it.
    EXPECT_EQ(floatOf(row.in), row.want);
  }
}

TEST(Groups, TrimAndSplit) {
  EXPECT_EQ(trimGroup(" [a,b] "), "a,b");
  EXPECT_EQ(trimGroup("(a)"), "a");
  EXPECT_EQ(trimGroup("[ a ]"), " a ");  // the inside is not trimmed again
  EXPECT_EQ(trimGroup("(a]"), "(a]");
  // One character cannot be both the opening and the closing bracket, so it stays.
  EXPECT_EQ(trimGroup("("), "(");
  std::string scratch;
  EXPECT_THAT(splitGroup("[]", &scratch), IsEmpty());
  EXPECT_THAT(splitGroup("  ", &scratch), IsEmpty());
  // The nested group stays one element with its brackets, while the quoted text loses its quotes
  // and keeps its comma.
  EXPECT_THAT(splitGroup("[1,(2,3),\"x,y\"]", &scratch), ElementsAre("1", "(2,3)", "x,y"));
}

// The outermost group is depth 0, so in the second row 5 sits at depth 4 and is kept, and 6 at
// depth 5 is dropped.
TEST(Groups, IntLists) {
  struct Row {
    const char* in;
    std::vector<int64_t> want;
  } rows[] = {
      {"[1,(2,(3)),x,4]", {1, 2, 3, 4}},
      {"(1,(2,(3,(4,(5,(6))))))", {1, 2, 3, 4, 5}},  // 6 lies beyond depth 4
      {"(0,204336,353115,356736)", {0, 204336, 353115, 356736}},
      {"[(94858,123631,1),(94860,117457,1)]", {94858, 123631, 1, 94860, 117457, 1}},
      // An element that is itself a list of groups keeps its numbers.
      {"[((2),(3))]", {2, 3}},
      {"(((2),(3)),4)", {2, 3, 4}},
      {"[ 1 , 2 ]", {1, 2}},
      {"[]", {}},
      {"", {}},
      {"7", {7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(intList(row.in), row.want);
  }
}

TEST(Groups, GearAndAuras) {
  // Two fields are enough for an item: (300,0) is kept with its three lists empty.
  std::vector<Item> gear = gearList("[(100,200,(),(1,2),()),(0,0,(),(),()),(300,0),(7)]");
  ASSERT_EQ(gear.size(), 3u);  // (7) has one field: skipped
  EXPECT_EQ(gear[0], (Item{100, 200, {}, {1, 2}, {}}));
  EXPECT_EQ(gear[1], (Item{0, 0, {}, {}, {}}));
  EXPECT_EQ(gear[2], (Item{300, 0, {}, {}, {}}));
  // Spaces around fields are ignored, and so is the sixth field, 9.
  std::vector<Item> full = gearList("[( 212345 , 626 ,(7340),(10355,1520),(213746,213491),9)]");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0], (Item{212345, 626, {7340}, {10355, 1520}, {213746, 213491}}));

  auto store = Store::New();
  std::vector<Aura> auras = auraList("[Player-1,123,Player-2]", store.get());
  ASSERT_EQ(auras.size(), 1u);  // the odd element is ignored
  EXPECT_EQ(auras[0].SourceGUID, "Player-1");
  EXPECT_EQ(auras[0].SpellID, 123);
  auras = auraList("[ Player-1 , 5 , Creature-2 ,6]", store.get());
  ASSERT_EQ(auras.size(), 2u);
  EXPECT_EQ(auras[1].SourceGUID, "Creature-2");
  EXPECT_EQ(auras[1].SpellID, 6);
  // The 11.2 form: triples of GUID, spell id and a count.
  auras = auraList("[Player-1,432430,1,Player-2,6673,1]", store.get());
  // Six elements make two auras at stride 3; read as pairs they would make three.
  ASSERT_EQ(auras.size(), 2u);
  EXPECT_EQ(auras[1].SourceGUID, "Player-2");
  EXPECT_EQ(auras[1].SpellID, 6673);
  // Six elements in pairs stay pairs: the third is a GUID, not a count.
  auras = auraList("[Player-1,1,Player-2,2,Player-3,3]", store.get());
  ASSERT_EQ(auras.size(), 3u);
  EXPECT_EQ(auras[2].SpellID, 3);
}

// The type matches in any case and the name comes back in one fixed spelling, so "FALLING" and
// "Falling" give the same spell. An empty type still gets a name.
TEST(Readers, EnvironmentalSpell) {
  auto store = Store::New();
  struct Row {
    const char* type;
    const char* name;
    int64_t school;
  } rows[] = {{"Falling", "Falling", 1}, {"FALLING", "Falling", 1}, {"Lava", "Lava", 4},
              {"fire", "Fire", 4},       {"SLIME", "Slime", 8},     {"Drowning", "Drowning", 1},
              {"", "Environment", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    event::Spell sp = environmentalSpell(row.type, store.get());
    EXPECT_EQ(sp.ID, -1);
    EXPECT_EQ(sp.Name, row.name);
    EXPECT_EQ(sp.School, row.school);
  }
}

}  // namespace
}  // namespace qv::event
