/*
 * Checks how the logging player is found, how its full name is taken apart and how it is matched
 * to addon records, using values built in memory. The helpers `at`, `player` and `rec` supply
 * defaults that pass the filters, so a case spells out mainly what it varies. Larger groups of
 * cases are tables run through one loop, where SCOPED_TRACE names the failing row because the rows
 * share their assertion lines. The tests share no state, so their order does not matter.
 */
#include "companion/internal/logger/logger.h"

#include <gtest/gtest.h>

namespace qv::logger {
namespace {

// `Detect` only compares these times with each other, so the offsets matter and the base does not.
base::Time at(int sec) { return base::Time::FromUnix(1700000000 + sec, 0); }

// The defaults describe a unit that `Detect` accepts: bit 0 is set in 0x511 and the owner is
// empty.
units::Unit player(std::string guid, std::string name, int lastSeen, uint32_t flags = 0x511,
                   std::string owner = "", std::string cls = "", std::string source = "") {
  units::Unit u;
  u.GUID = std::move(guid);
  u.Name = std::move(name);
  u.Kind = units::Kind::kPlayer;
  u.Flags = flags;
  u.OwnerGUID = std::move(owner);
  u.Class = std::move(cls);
  u.ClassSource = std::move(source);
  u.LastSeen = at(lastSeen);
  return u;
}

TEST(Detect, PicksTheOwnPlayerSeenLast) {
  // The later one last in GUID order wins; on equal times the first stays.
  auto d = Detect({player("Player-1", "Ann-Ashcombe", 10), player("Player-2", "Bo-Duskmere", 20)});
  // ASSERT, not EXPECT: the next lines dereference `d`, which is undefined for an empty optional.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Name, "Bo");
  EXPECT_EQ(d->Realm, "Duskmere");
  d = Detect({player("Player-1", "Ann-Ashcombe", 20), player("Player-2", "Bo-Duskmere", 20)});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Name, "Ann");
}

TEST(Detect, SkipsOwnedAndForeignUnitsAndEmptyNames) {
  EXPECT_FALSE(Detect({}));
  // 0x510 is the default without bit 0, so the flag alone rejects this unit.
  EXPECT_FALSE(Detect({player("Player-1", "Ann-A", 10, 0x510)}));
  EXPECT_FALSE(Detect({player("Player-1", "Ann-A", 10, 0x511, "Player-9")}));
  // The chosen unit's name is empty: nobody (no other unit is tried).
  EXPECT_FALSE(Detect({player("Player-1", "Ann-A", 10), player("Player-2", "--", 20)}));
  units::Unit pet = player("Pet-1", "Fluffy", 30);
  // The pet has accepted flags and was seen at 30, after Ann at 10, so only its kind keeps it from
  // winning.
  pet.Kind = units::Kind::kPet;
  auto d = Detect({player("Player-1", "Ann-A", 10), pet});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Name, "Ann");
}

TEST(Detect, ClassOnlyFromCombatantInfo) {
  auto d = Detect({player("Player-1", "Ann-A", 1, 0x511, "", "MAGE", "combatant_info")});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Class, "MAGE");
  // Same unit, other source: the player is still detected, but the class is dropped.
  d = Detect({player("Player-1", "Ann-A", 1, 0x511, "", "MAGE", "inferred")});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Class, "");
}

TEST(Split, Table) {
  struct Row {
    std::string in, name, realm;
  } rows[] = {
      {"Tessa-Red Valley", "Tessa", "RedValley"},
      {"  Tessa - Ashcombe  ", "Tessa", "Ashcombe"},
      {"Tessa", "Tessa", ""},
      {"Tessa---", "Tessa", ""},
      {"Ann-Lee-Duskmere", "Ann Lee", "Duskmere"},
      {"Ann--Duskmere", "Ann", "Duskmere"},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    // The inner parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Split(r.in), (NameRealm{r.name, r.realm}));
  }
}

// An empty second part or an empty rest is accepted, as in "QV1::Warrior:"; a missing third colon
// or another tag is not.
TEST(ExportClass, Table) {
  struct Row {
    std::string in, cls;
  } rows[] = {
      {"QV1:abc:PRIEST:x:y:z", "PRIEST"},
      {"QV1::Warrior:", "Warrior"},
      {"QV2:abc:PRIEST:x", ""},
      {"QV1:abc:PRIEST", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(exportClass(r.in), r.cls);
  }
}

TEST(Records, OnePerExportInOrder) {
  std::vector<addon::Export> ex = {{"Ann", "Ashcombe", "EU", "QV1:x:MAGE:y"},
                                   {"Bo", "Hardcore", "US", "junk"}};
  auto rs = Records(ex, true);
  ASSERT_EQ(rs.size(), 2u);
  // The region stays "EU" here; lower-casing happens in `Judge`.
  EXPECT_EQ(rs[0], (Record{"Ann", "Ashcombe", "EU", "MAGE", true}));
  EXPECT_EQ(rs[1], (Record{"Bo", "Hardcore", "US", "", true}));
}

Record rec(std::string name, std::string realm, std::string region = "EU", std::string cls = "",
           bool preferred = false) {
  // Filled by position, so the order must follow the fields of `Record`.
  return {std::move(name), std::move(realm), std::move(region), std::move(cls), preferred};
}

// In the "Elsewhere" rows no realm matches, so both records stay and preference decides: one
// preferred record wins, two or none leave a tie and ReasonNoRealm. The sigma row needs folding
// rather than lower-casing, since ς and σ are both lower-case letters and only folding makes them
// equal.
TEST(Judge, Table) {
  struct Row {
    std::string what, name, realm, cls;
    std::vector<Record> records;
    Reason reason;
    // Rows that expect no match leave these three out, so the loop also checks that the verdict's
    // texts stay empty.
    std::string region, ruleset, matched;
  } rows[] = {
      {"no record", "Ann", "", "", {}, ReasonNoName},
      {"realm narrows to the first",
       "Ann",
       "Ashcombe",
       "",
       {rec("Ann", "Ashcombe"), rec("Ann", "Duskmere")},
       ReasonMatched,
       "eu",
       "normal",
       "Ann"},
      {"unknown realm, one preferred",
       "Ann",
       "Elsewhere",
       "",
       {rec("Ann", "Ashcombe-PvP", "EU", "", false), rec("Ann", "Duskmere", "US", "", true)},
       ReasonMatched,
       "us",
       "normal",
       "Ann"},
      {"unknown realm, both preferred",
       "Ann",
       "Elsewhere",
       "",
       {rec("Ann", "Ashcombe", "EU", "", true), rec("Ann", "Duskmere", "EU", "", true)},
       ReasonNoRealm},
      {"unknown realm, neither preferred",
       "Ann",
       "Elsewhere",
       "",
       {rec("Ann", "Ashcombe"), rec("Ann", "Duskmere")},
       ReasonNoRealm},
      {"other class", "Ann", "", "MAGE", {rec("Ann", "Ashcombe", "EU", "PRIEST")}, ReasonNoRealm},
      {"class without the record's spacing",
       "Ann",
       "",
       "Death Knight",
       {rec("Ann", "Ashcombe", "EU", "DEATHKNIGHT")},
       ReasonMatched,
       "eu",
       "normal",
       "Ann"},
      {"empty region", "Ann", "", "", {rec("Ann", "Ashcombe", " ")}, ReasonNoRealm},
      {"empty record realm takes the detected one",
       "Ann",
       "DoomhowlHC",
       "",
       {rec("Ann", "", " EU ")},
       ReasonMatched,
       "eu",
       "hardcore",
       "Ann"},
      {"one word matches a longer name",
       "Ann",
       "",
       "",
       {rec(" Ann Lee ", "Ashcombe")},
       ReasonMatched,
       "eu",
       "normal",
       "Ann Lee"},
      {"two words do not match one", "Ann Lee", "", "", {rec("Ann", "Ashcombe")}, ReasonNoName},
      {"white space runs and letter case",
       "ann   LEE",
       "",
       "",
       {rec("Ann Lee", "Ashcombe")},
       ReasonMatched,
       "eu",
       "normal",
       "Ann Lee"},
      {"final sigma folds like sigma",
       "ΟΔΥΣΣΕΥΣ",
       "",
       "",
       {rec("Οδυσσευς", "Ashcombe")},
       ReasonMatched,
       "eu",
       "normal",
       "Οδυσσευς"},
      {"Cherokee small letters fold to their capitals",
       "ᏣᎳᎩ",
       "",
       "",
       {rec("ꮳꮃꭹ", "Ashcombe")},
       ReasonMatched,
       "eu",
       "normal",
       "ꮳꮃꭹ"},
      {"non-ASCII letters",
       "Élodie",
       "",
       "",
       {rec("élodie", "Ashcombe")},
       ReasonMatched,
       "eu",
       "normal",
       "élodie"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Verdict v = Judge(r.name, r.realm, r.cls, r.records);
    EXPECT_EQ(v.Reason, r.reason);
    EXPECT_EQ(v.Region, r.region);
    EXPECT_EQ(v.Ruleset, r.ruleset);
    EXPECT_EQ(v.Name, r.matched);
  }
}

TEST(Flat, DropsSpacesAndPunctuationKeepsNonAscii) {
  EXPECT_EQ(flat("Red Valley"), "redvalley");
  EXPECT_EQ(flat("Kel'Thuzad"), "kelthuzad");
  // É is lower-cased before filtering, its bytes are kept as non-ASCII, and only the hyphen goes.
  EXPECT_EQ(flat("Éa-1"), "éa1");
}

TEST(Unmatched, Sentences) {
  EXPECT_EQ(Unmatched(ReasonNoName, "Ann"),
            "the log names Ann, but the addon has not exported that character \u2014 log out once "
            "with the addon loaded on it");
  EXPECT_EQ(Unmatched(ReasonNoRealm, "Ann"),
            "the log names Ann, but no addon record carries that realm \u2014 log out once with "
            "the addon loaded");
  EXPECT_EQ(Unmatched(ReasonMatched, "Ann"), "");
}

}  // namespace
}  // namespace qv::logger
