/*
 * Checks GUID parsing, kind names, unit-flag predicates and the spec tables against fixed
 * expectations. The parsing and flag tests walk a table of rows and put the row's input in the
 * trace, so a failure tells which row broke. Functions that must agree are checked together: Parse
 * with KindOf, String with KindFromString, and the class table with the name table. The tests
 * share no state and can run in any order.
 */
#include "logs/engine/units/guid.h"

#include <gtest/gtest.h>

#include "logs/engine/units/specs.h"

namespace qv::units {
namespace {

// The rows cover both field layouts, surplus and missing fields, and both number failures: in the
// last Creature row "x" reads as 0, while the twenty-digit NPC id is held at INT64_MAX.
TEST(Parse, Forms) {
  struct Row {
    std::string_view guid;
    Kind kind;
    int64_t server, npc;
    std::string_view uid;
  } rows[] = {
      {"Player-1084-0A1B2C3D", Kind::kPlayer, 1084, 0, "0A1B2C3D"},
      {"Player-1084-0A1B2C3D-extra", Kind::kPlayer, 1084, 0, "0A1B2C3D"},
      {"Creature-0-3019-2549-12345-210173-0000ABCDEF", Kind::kCreature, 3019, 210173, "0000ABCDEF"},
      {"Pet-0-3019-2549-12345-165189-0100ABCDEF", Kind::kPet, 3019, 165189, "0100ABCDEF"},
      {"Vehicle-0-1-2-3-4-5", Kind::kVehicle, 1, 4, "5"},
      {"GameObject-0-1-2-3-4-5", Kind::kObject, 1, 4, "5"},
      {"Creature-0-3019", Kind::kCreature, 0, 0, ""},  // too few fields
      {"Player-77", Kind::kPlayer, 0, 0, ""},
      {"Creature-0-x-2-3-99999999999999999999-5", Kind::kCreature, 0, INT64_MAX, "5"},
      {"", Kind::kNone, 0, 0, ""},
      {"0", Kind::kNone, 0, 0, ""},
      {"0000000000000000", Kind::kNone, 0, 0, ""},
      {"Item-1-2-3", Kind::kUnknown, 0, 0, ""},
      {"player-1-2", Kind::kUnknown, 0, 0, ""},  // prefixes are case-sensitive
      {"Player", Kind::kUnknown, 0, 0, ""},
      {"0100", Kind::kUnknown, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.guid);
    ID id = Parse(r.guid);
    EXPECT_EQ(id.GUID, r.guid);
    EXPECT_EQ(id.Kind, r.kind);
    // KindOf looks at the prefix alone, yet must give the kind Parse gives even when fields are
    // missing, as in "Creature-0-3019".
    EXPECT_EQ(KindOf(r.guid), r.kind);
    EXPECT_EQ(id.ServerID, r.server);
    EXPECT_EQ(id.NPCID, r.npc);
    EXPECT_EQ(id.UID, r.uid);
  }
}

TEST(Kind, NamesRoundTrip) {
  for (Kind k : {Kind::kNone, Kind::kPlayer, Kind::kCreature, Kind::kPet, Kind::kVehicle,
                 Kind::kObject, Kind::kUnknown}) {
    Kind back = Kind::kNone;
    // The assert matters for kNone: `back` already holds that value, so the comparison below would
    // pass even if nothing had been written.
    ASSERT_TRUE(KindFromString(String(k), &back));
    EXPECT_EQ(back, k);
  }
  Kind k;
  EXPECT_FALSE(KindFromString("boss", &k));
  EXPECT_EQ(String(Kind::kObject), "object");
}

TEST(Flags, Predicates) {
  struct Row {
    uint32_t f;
    bool friendly, neutral, hostile, group, enemy;
  } rows[] = {
      {0x511, true, false, false, true, false},  // me
      {0x514, true, false, false, true, false},  // raid member
      {0xa48, false, false, true, false, true},  // hostile NPC
      {0xa28, false, true, false, false, true},  // neutral NPC
      {0x30, true, true, false, false, false},   // friendly wins over neutral
      {0x0, false, false, false, false, false}, {0x80000000, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    // The trace prints the word in decimal, so the row 0x511 shows up as 1297.
    SCOPED_TRACE(r.f);
    EXPECT_EQ(Friendly(r.f), r.friendly);
    EXPECT_EQ(Neutral(r.f), r.neutral);
    EXPECT_EQ(Hostile(r.f), r.hostile);
    EXPECT_EQ(InGroup(r.f), r.group);
    EXPECT_EQ(Enemy(r.f), r.enemy);
  }
}

// Only bits 0x10 and 0x40 count. 0x511 and 0x1111 both reduce to 0x10 and match; 0x50 against 0x10
// differs in the hostile bit and does not.
TEST(Flags, SameSide) {
  struct Row {
    uint32_t a, b;
    bool same;
  } rows[] = {
      {0x511, 0x1111, true},                       // friendly and friendly
      {0xa48, 0x1148, true},                       // hostile and hostile
      {0x511, 0xa48, false}, {0x20, 0x20, false},  // neutral carries neither side bit
      {0x0, 0x0, false},     {0x50, 0x10, false},  // must agree on both bits
      {0x50, 0x50, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.a << " " << r.b);
    EXPECT_EQ(SameSide(r.a, r.b), r.same);
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(SameSide(r.b, r.a), r.same);
  }
}

TEST(Specs, Tables) {
  EXPECT_EQ(SpecClass().size(), 40u);
  EXPECT_EQ(SpecName().size(), 40u);
  EXPECT_EQ(SpecClass().at(262), "Shaman");
  EXPECT_EQ(SpecName().at(262), "Elemental");
  EXPECT_EQ(SpecClass().at(1480), "Demon Hunter");
  EXPECT_EQ(SpecName().at(1480), "Devourer");
  EXPECT_EQ(SpecName().at(253), "Beast Mastery");
  EXPECT_EQ(SpecClass().at(73), "Warrior");
  // With the equal sizes checked above, finding each class ID among the names proves that both
  // tables hold the same IDs.
  for (const auto& [id, cls] : SpecClass()) EXPECT_TRUE(SpecName().contains(id)) << id;
}

}  // namespace
}  // namespace qv::units
