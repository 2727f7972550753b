/*
 * Checks how encounter and unit names are matched and how boss health is reckoned from events. The
 * first tests pin the layers of matching: splitting a name into words, comparing two words, then
 * comparing whole names. The rest feed hand-built events to a BossWatch in order and read the
 * percentage afterwards, so they also cover the state it carries from one event to the next: the
 * latest health per GUID, the cached name match and the healing mark.
 */
#include "logs/engine/fight/boss.h"

#include <gtest/gtest.h>

#include "testing/eventfix/eventfix.h"

namespace qv::fight {
namespace {

using event::Kind;
using eventfix::Ev;

TEST(BossNameMatches, Names) {
  struct Row {
    std::string_view encounter, unit;
    // Two empty names match because equality is tested before any word is split. "Boss" against ""
    // does not: one side has no words, so no pair is ever compared.
    bool match;
  } rows[] = {
      {"Ulgrax the Devourer", "Ulgrax the Devourer", true},
      {"Broodtwister Ovi'nax", "Broodtwister Ovinax", true},  // apostrophe dropped
      {"Broodtwister Ovi'nax", "Broodtwistr", true},          // one deletion
      {"The Bloodbound Horror", "Bloodbound Horor", true},    // "horror"/"horor"
      {"Sikran, Captain of the Sureki", "Captain", true},
      {"Rasha'nan", "Rashanan", true},             // 8 bytes, one edit
      {"Nexus-Princess Ky'veza", "Kyveza", true},  // "ky'veza" vs "kyveza"
      {"Queen Ansurek", "Queen Ansurak", true},
      {"Ansur", "Ansar", false},                         // 5 letters: equal only
      {"Ansur", "ansur", true},                          // case folded
      {"Lord Marrowgar", "Lord Jaraxxus", false},        // stop word only
      {"High Lord Commander", "High Commander", false},  // nothing left
      {"The Mok", "Mok", false},                         // words under 4 bytes
      {"Xalatath", "Xalatath's Echo", false},            // "xalatath's" two edits
      {"Ovinax", "Ovinaxes", false},                     // two insertions
      {"Overseer", "Oversear", true},                    // one substitution
      {"Overseer", "Ovreseer", false},                   // a swap is two edits
      {"İLKER KAYA", "ilker", true},                     // İ lower-cases to i
      {"Владыка", "владыка", false},                     // Cyrillic: no a-z words
      {"Владыка", "Владыка", true},                      // but equal names match
      {"Chrome King Ra'Gash", "Ragash", true},           // "ra'gash" vs "ragash": one edit
      {"", "", true},
      {"Boss", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.encounter) + " / " + std::string(r.unit));
    EXPECT_EQ(BossNameMatches(r.encounter, r.unit), r.match);
    // Matching has to be symmetric, although the two names take different paths inside: only the
    // unit's word list is tested for being empty before the other is built.
    EXPECT_EQ(BossNameMatches(r.unit, r.encounter), r.match);
  }
}

TEST(NameWords, SplitsAndDropsStopWords) {
  // "High", "Surgeon", "the", "GRAND" and "Executor" fall to the stop list once lower-cased, and
  // "of" is too short. The two bytes of ú are separators, so "Dún" breaks into "d" and "n", which
  // are too short as well.
  EXPECT_EQ(NameWords("High Surgeon Kel'thas, the GRAND Executor of Dún Morogh"),
            (std::vector<std::string>{"kel'thas", "morogh"}));
  // The three bytes are U+212A, which lower-cases to a plain k. The literal is split because E is
  // a hex digit and would otherwise be read as part of the \xAA escape.
  EXPECT_EQ(NameWords("\xE2\x84\xAA"
                      "ELTHAS"),
            std::vector<std::string>{"kelthas"});
}

// For "abcdef" and "xabcdef" the first bytes differ, which costs one edit and skips the x; the
// rest lines up, total 1. For "abcdef" and "abcdefg" the loop finds no difference and the leftover
// g is the one edit. In "bacdef" the first two positions both differ, so the second one ends the
// comparison.
TEST(SameWord, EditDistanceOne) {
  struct Row {
    std::string_view a, b;
    bool same;
  } rows[] = {
      {"abcdef", "abcdef", true},  {"abcdef", "abcdeg", true},  {"abcdef", "abcdefg", true},
      {"abcdef", "xabcdef", true}, {"abcdef", "abdef", false},  // 5 bytes
      {"abcdefg", "abdefg", true}, {"abcdef", "abcxyz", false}, {"abcdef", "bacdef", false},
      {"abcd", "abce", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + std::string(r.b));
    EXPECT_EQ(SameWord(r.a, r.b), r.same);
    // Swapping the words exercises the other skip branch, since on a mismatch only the longer
    // word's index advances.
    EXPECT_EQ(SameWord(r.b, r.a), r.same);
  }
}

// Health is kept per GUID, so rows that repeat a GUID overwrite its values, while rows with
// different GUIDs under one name add up.
constexpr std::string_view kBoss = "Creature-0-1-1-1-200-0000000001";
constexpr std::string_view kAdd = "Creature-0-1-1-1-201-0000000002";
constexpr std::string_view kOther = "Creature-0-1-1-1-202-0000000003";
constexpr std::string_view kMe = "Player-1-00000001";
// Differs from the friendly 0xa18 used below only in the bits 0x40 and 0x10. Neither value has a
// bit of the 0x3107 mask.
constexpr uint32_t fHostile = 0xa48;

// An advanced block of a creature, seen as the target of a hit.
Ev health(std::string_view guid, std::string_view name, int64_t hp, int64_t maxHP,
          uint32_t flags = fHostile) {
  // The advanced block carries the destination's GUID, so Observe takes the name and flags from
  // the destination.
  return std::move(
      Ev(Kind::kDamage, 0).Src(kMe, "", 0x511).Dst(guid, name, flags).Adv(guid, "", hp, maxHP));
}

TEST(BossWatch, Pct) {
  const std::string enc = "Sikran";
  struct Row {
    const char* name;
    std::vector<Ev> events;
    bool kill;
    // Percent, or -1 when it cannot be told. With maxima 1000 and 400, twice 400 is below 1000, so
    // the smaller unit drops out and 500/1000 gives 50. With 1000 and 500 both stay: 500/1500,
    // about 33.3.
    double want;
  } rows[] = {
      {"nothing seen", {}, false, -1},
      {"a kill", {health(kBoss, "Sikran", 300, 1000)}, true, 0},
      {"the named creature", {health(kBoss, "Sikran", 300, 1000)}, false, 30},
      {"the latest block counts",
       {health(kBoss, "Sikran", 900, 1000), health(kBoss, "Sikran", 250, 1000)},
       false,
       25},
      {"named creatures under half the top are left out",
       {health(kBoss, "Sikran", 500, 1000), health(kAdd, "Sikran", 200, 400)},
       false,
       50},
      {"exactly half the top stays in",
       {health(kBoss, "Sikran", 500, 1000), health(kAdd, "Sikran", 0, 500)},
       false,
       500.0 / 1500 * 100},
      {"unnamed creatures are left out when one matches",
       {health(kBoss, "Sikran", 100, 1000), health(kAdd, "Guard", 1000, 1000)},
       false,
       10},
      {"no match: every enemy creature",
       {health(kAdd, "Guard", 100, 1000), health(kOther, "Guard", 900, 1000)},
       false,
       50},
      {"friendly, pet and guardian creatures are ignored",
       {health(kBoss, "Sikran", 1, 1000, 0xa18), health(kAdd, "Sikran", 1, 1000, 0x1a48),
        health(kOther, "Sikran", 1, 1000, 0x2a48)},
       false,
       -1},
      {"players are ignored",
       {std::move(Ev(Kind::kDamage, 0)
                      .Src(kBoss, "Sikran", fHostile)
                      .Dst(kMe, "Me", 0x40)
                      .Adv(kMe, "", 1, 9))},
       false,
       -1},
      {"a block of a third unit is ignored",
       {std::move(Ev(Kind::kDamage, 0)
                      .Src(kMe, "", 0x511)
                      .Dst(kBoss, "Sikran", fHostile)
                      .Adv(kAdd, "", 1, 9))},
       false,
       -1},
      {"healing a creature outside the group",
       {health(kBoss, "Sikran", 300, 1000),
        std::move(Ev(Kind::kHeal, 1).Src(kMe, "", 0x511).Dst(kAdd, "Ally", 0xa18).Amount(50))},
       false,
       -1},
      {"overheal only is no healing",
       {health(kBoss, "Sikran", 300, 1000), std::move(Ev(Kind::kHeal, 1)
                                                          .Src(kMe, "", 0x511)
                                                          .Dst(kAdd, "Ally", 0xa18)
                                                          .Amount(50)
                                                          .Overheal(50))},
       false,
       30},
      {"healing a player-controlled creature",
       {health(kBoss, "Sikran", 300, 1000),
        std::move(Ev(Kind::kHeal, 1).Src(kMe, "", 0x511).Dst(kAdd, "Ghoul", 0x1111).Amount(50))},
       false,
       30},
      {"healing outside the group still allows a kill",
       {std::move(Ev(Kind::kHeal, 1).Src(kMe, "", 0x511).Dst(kAdd, "Ally", 0xa18).Amount(50))},
       true,
       0},
      // Values a hostile log may carry: products and sums beyond 64 bits.
      {"huge maximum health",
       {health(kBoss, "Sikran", INT64_MAX, INT64_MAX),
        health(kAdd, "Sikran", INT64_MAX, INT64_MAX)},
       false,
       100},
      {"huge health next to a small unit",
       {health(kBoss, "Sikran", INT64_MAX / 2, INT64_MAX), health(kAdd, "Sikran", 5, 10)},
       false,
       50},
      {"negative health",
       {health(kBoss, "Sikran", INT64_MIN, INT64_MAX)},
       false,
       static_cast<double>(INT64_MIN) / static_cast<double>(INT64_MAX) * 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row needs a fresh watch: units and the healing mark are never reset, so one healing row
    // would turn later wipes into -1.
    BossWatch w(enc);
    for (const Ev& e : r.events) w.Observe(e);
    EXPECT_DOUBLE_EQ(w.Pct(r.kill), r.want);
  }
}

// With no encounter name Observe returns before recording anything, so Pct finds no maximum health
// to divide by.
TEST(BossWatch, UnnamedWatchSeesNothing) {
  BossWatch w;
  w.Observe(health(kBoss, "Sikran", 300, 1000));
  EXPECT_FALSE(w.Seen());
  EXPECT_EQ(w.Pct(false), -1);
}

// The match result is cached with the name it was computed for. If a new name did not refresh it,
// the last answer would stay at 50.
TEST(BossWatch, RenamedUnitIsMatchedAgain) {
  BossWatch w("Sikran");
  w.Observe(health(kBoss, "Guard", 100, 1000));
  w.Observe(health(kAdd, "Guard", 900, 1000));
  // Neither "Guard" matches, so both count: (100 + 900) / 2000.
  EXPECT_DOUBLE_EQ(w.Pct(false), 50);
  w.Observe(health(kBoss, "Sikran", 100, 1000));  // now it matches: alone in the pool
  EXPECT_DOUBLE_EQ(w.Pct(false), 10);
}

}  // namespace
}  // namespace qv::fight
