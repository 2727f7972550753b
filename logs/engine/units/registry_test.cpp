#include "logs/engine/units/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/eventfix/eventfix.h"
#include "testing/logwriter/logwriter.h"

namespace qv::units {
namespace {

using event::Kind;
using eventfix::At;
using eventfix::Ev;

constexpr std::string_view kMage = "Player-1084-0A000001";
constexpr std::string_view kPriest = "Player-1084-0A000002";
constexpr std::string_view kWolf = "Creature-0-3019-2549-1-17252-0000000001";
constexpr std::string_view kImp = "Pet-0-3019-2549-1-416-0100000001";
constexpr std::string_view kBoss = "Creature-0-3019-2549-1-210173-0000000002";
constexpr uint32_t kMe = 0x511, kFriendlyNPC = 0xa18, kHostileNPC = 0xa48;

std::vector<std::string> guids(const std::vector<Unit>& v) {
  std::vector<std::string> out;
  for (const Unit& u : v) out.push_back(u.GUID);
  return out;
}

TEST(Registry, RegistersNamedSlotsOnly) {
  Registry reg;
  reg.Observe(Ev(Kind::kAbsorbed, 0)
                  .Src("0000000000000000", "", 0)
                  .Dst(kMage, "Aria", kMe)
                  .Extra(kPriest, "Bel", 0x514));
  reg.Observe(Ev(Kind::kDamage, 0).Src("", "", 0).Dst(kBoss, "Boss", kHostileNPC));
  EXPECT_EQ(guids(reg.All()), (std::vector<std::string>{std::string(kBoss), std::string(kMage),
                                                        std::string(kPriest)}));
  Unit u;
  ASSERT_TRUE(reg.Get(kBoss, &u));
  EXPECT_EQ(u.Kind, units::Kind::kCreature);
  EXPECT_EQ(u.NPCID, 210173);
  EXPECT_FALSE(reg.Get("0000000000000000", &u));
  EXPECT_EQ(u, Unit{});
}

TEST(Registry, NameFlagsAndTimes) {
  Registry reg;
  reg.Observe(Ev(Kind::kDamage, 5000).Src(kMage, "", 0).Dst(kBoss, "", kHostileNPC));
  reg.Observe(Ev(Kind::kDamage, 9000).Src(kMage, "Aria", kMe));
  reg.Observe(Ev(Kind::kDamage, 2000).Src(kMage, "", 0));  // earlier, no name, no flags
  const Unit* u = reg.Find(kMage);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Name, "Aria");
  EXPECT_EQ(u->Flags, kMe);
  EXPECT_EQ(u->FirstSeen, At(2000));  // moves back
  EXPECT_EQ(u->LastSeen, At(9000));   // never moves back
  EXPECT_EQ(reg.Name(kMage), "Aria");
  EXPECT_EQ(reg.Name(kBoss), kBoss);  // no name: the GUID
  EXPECT_EQ(reg.Name("Player-9-9"), "Player-9-9");
}

// Owners from summons and advanced blocks, by the rules of who may own whom.
TEST(Registry, Owners) {
  struct Row {
    const char* name;
    uint32_t summonerFlags;
    bool summonerKnown;
    uint32_t summonedFlags;
    bool owned;
  } rows[] = {
      {"guardian takes any summoner", kHostileNPC, true, 0x2000 | kFriendlyNPC, true},
      {"pet bit alone", 0, false, 0x1000, true},
      {"friendly summoned, friendly summoner", kMe, true, kFriendlyNPC, true},
      {"hostile summoned, friendly summoner", kMe, true, kHostileNPC, false},
      {"friendly summoned, unknown summoner", kMe, false, kFriendlyNPC, false},
      // Totems, an Infernal: summons written neither friendly nor hostile.
      {"no reaction bits, player summoner", kMe, true, 0xa00, true},
      {"neutral summoned, player summoner", kMe, true, 0xa28, true},
      // The summon itself names the player.
      {"neutral summoned, player seen only in the summon", 0, false, 0xa28, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Registry reg;
    if (r.summonerKnown) reg.Observe(Ev(Kind::kDamage, 0).Src(kMage, "Aria", r.summonerFlags));
    reg.Observe(Ev(Kind::kAuraApplied, 0).Dst(kWolf, "Wolf", r.summonedFlags));
    // The summon names the summoner without flags: what was seen of it
    // before decides.
    event::Event summon = Ev(Kind::kSummon, 1).Dst(kWolf, "Wolf", r.summonedFlags);
    summon.Source.GUID = event::Text::Static(kMage);
    reg.Observe(summon);
    EXPECT_EQ(reg.Find(kWolf)->OwnerGUID, r.owned ? std::string(kMage) : "");
  }
}

TEST(Registry, ACreaturesNeutralSummonHasNoOwner) {
  Registry reg;
  reg.Observe(Ev(Kind::kDamage, 0).Src(kBoss, "Boss", kHostileNPC));
  reg.Observe(Ev(Kind::kSummon, 1).Src(kBoss, "Boss", kHostileNPC).Dst(kWolf, "Add", 0xa28));
  EXPECT_EQ(reg.Find(kWolf)->OwnerGUID, "");
}

TEST(Registry, TheNullGUIDOwnsNothing) {
  Registry reg;
  reg.Observe(Ev(Kind::kSummon, 0).Src("0000000000000000", "", 0x511).Dst(kWolf, "Wolf", 0x2000));
  EXPECT_EQ(reg.Find(kWolf)->OwnerGUID, "");
  EXPECT_EQ(reg.Owner(kWolf), kWolf);
}

TEST(Registry, OwnerFromTheAdvancedBlock) {
  Registry reg;
  reg.Observe(Ev(Kind::kDamage, 0).Src(kMage, "Aria", kMe));
  // The null owner sets nothing.
  reg.Observe(Ev(Kind::kDamage, 1).Src(kImp, "Imp", 0x1111).Adv(kImp, "0000000000000000", 1, 1));
  EXPECT_EQ(reg.Find(kImp)->OwnerGUID, "");
  reg.Observe(Ev(Kind::kDamage, 2).Src(kImp, "Imp", 0x1111).Adv(kImp, kMage, 1, 1));
  EXPECT_EQ(reg.Find(kImp)->OwnerGUID, kMage);
  EXPECT_EQ(reg.Owner(kImp), kMage);
  EXPECT_EQ(reg.Owner(kMage), kMage);
  // A totem is written neutral; the block still names its player.
  reg.Observe(Ev(Kind::kHeal, 3).Src(kWolf, "Spirit Link Totem", 0xa28).Adv(kWolf, kMage, 1, 1));
  EXPECT_EQ(reg.Owner(kWolf), kMage);
}

TEST(Registry, OwnerChains) {
  // A chain of ten guardians, each owned by the next; and two units that
  // name each other.
  Registry reg;
  auto g = [](int i) { return "Creature-0-1-1-1-1-" + std::to_string(i); };
  for (int i = 0; i < 10; ++i) {
    reg.Observe(Ev(Kind::kAuraApplied, 0).Dst(g(i), "", 0x2000));
    reg.Observe(Ev(Kind::kAuraApplied, 0).Dst(g(i + 1), "", 0x2000));
    event::Event s = Ev(Kind::kSummon, 0).Dst(g(i), "", 0x2000);
    s.Source.GUID = event::Text::Static(g(i + 1));
    reg.Observe(s);
  }
  EXPECT_EQ(reg.Owner(g(0)), g(8));  // eight steps up
  EXPECT_EQ(reg.Owner(g(9)), g(10));

  Registry loop;
  loop.Observe(Ev(Kind::kSummon, 0).Src(kWolf, "", 0x2000).Dst(kImp, "", 0x2000));
  loop.Observe(Ev(Kind::kSummon, 0).Src(kImp, "", 0x2000).Dst(kWolf, "", 0x2000));
  EXPECT_EQ(loop.Owner(kWolf), kWolf);
  EXPECT_EQ(loop.Owner(kImp), kImp);
}

TEST(Registry, CombatantInfo) {
  Registry reg({.ClassBySpec = &SpecClass()});
  reg.Observe(Ev(Kind::kCombatantInfo, 0).Combatant(kMage, 262, 489));
  const Unit* u = reg.Find(kMage);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Name, "");  // first named by COMBATANT_INFO
  EXPECT_EQ(u->Class, "Shaman");
  EXPECT_EQ(u->ClassSource, "combatant_info");
  EXPECT_EQ(u->SpecID, 262);
  EXPECT_EQ(u->ItemLevel, 489);
  // A spec the table lacks sets spec and item level, keeps the class.
  reg.Observe(Ev(Kind::kCombatantInfo, 1).Combatant(kMage, 9999, 0));
  EXPECT_EQ(u->Class, "Shaman");
  EXPECT_EQ(u->SpecID, 9999);
  EXPECT_EQ(u->ItemLevel, 0);
  // An empty GUID in the payload registers nothing.
  reg.Observe(Ev(Kind::kCombatantInfo, 2).Combatant("", 262, 1));
  EXPECT_EQ(reg.Size(), 1u);
}

TEST(Registry, Votes) {
  const IDTable classBySpell = {{1, "Mage"}, {2, "Priest"}, {3, "Mage"}, {5, "Priest"}};
  const IDTable specBySpell = {{1, "Fire"}, {4, "Frost"}, {5, "Shadow"}};
  Registry reg(
      {.ClassBySpell = &classBySpell, .ClassBySpec = &SpecClass(), .SpecBySpell = &specBySpell});
  auto cast = [&](std::string_view who, int64_t spell, Kind k = Kind::kCastSuccess) {
    reg.Observe(Ev(k, 0).Src(who, "P", kMe).Spell(spell));
  };
  // Tie between voted classes: first in byte order, then the current one
  // keeps its place.
  cast(kPriest, 2);
  EXPECT_EQ(reg.Find(kPriest)->Class, "Priest");
  EXPECT_EQ(reg.Find(kPriest)->ClassSource, "inferred");
  cast(kPriest, 1);  // Mage 1, Priest 1: current stays
  EXPECT_EQ(reg.Find(kPriest)->Class, "Priest");
  cast(kPriest, 3);
  EXPECT_EQ(reg.Find(kPriest)->Class, "Mage");
  // Cast votes outrank other votes once there are any.
  cast(kMage, 2, Kind::kDamage);
  cast(kMage, 2, Kind::kDamage);
  EXPECT_EQ(reg.Find(kMage)->Class, "Priest");
  cast(kMage, 1);
  EXPECT_EQ(reg.Find(kMage)->Class, "Mage");
  // Spec votes of another class than the player's do not count; votes
  // without a class do, and a tie keeps the current spec.
  cast(kMage, 5, Kind::kDamage);
  cast(kMage, 5, Kind::kDamage);
  cast(kMage, 4);
  EXPECT_EQ(reg.Find(kMage)->Class, "Mage");
  EXPECT_EQ(reg.Find(kMage)->Spec, "Fire");
  // A class from COMBATANT_INFO is never outvoted, and a known spec stops
  // spec votes.
  reg.Observe(Ev(Kind::kCombatantInfo, 0).Combatant(kPriest, 258, 480));
  EXPECT_EQ(reg.Find(kPriest)->Spec, "Fire");  // voted before
  for (int i = 0; i < 5; ++i) cast(kPriest, 1);
  for (int i = 0; i < 5; ++i) cast(kPriest, 4);
  EXPECT_EQ(reg.Find(kPriest)->Class, "Priest");
  EXPECT_EQ(reg.Find(kPriest)->Spec, "Fire");
  // Creatures do not vote.
  reg.Observe(Ev(Kind::kCastSuccess, 0).Src(kBoss, "Boss", kHostileNPC).Spell(1));
  EXPECT_EQ(reg.Find(kBoss)->Class, "");
}

// Decoded events are found by their texts' numbers, which two decoders
// (two stores) give out alike: events of both, interleaved, still name the
// right units.
TEST(Registry, UnitsOfTwoDecodersStayApart) {
  logwriter::Writer w(layout::RetailV22());
  base::Time t = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, -300);
  logwriter::Unit mage{std::string(kMage), "Aria", kMe, 0};
  logwriter::Unit priest{std::string(kPriest), "Bel", 0x514, 0};
  logwriter::Unit boss{std::string(kBoss), "Boss", kHostileNPC, 0};
  logwriter::Unit wolf{std::string(kWolf), "Wolf", kHostileNPC, 0};
  auto line = [&](const logwriter::Unit& src, const logwriter::Unit& dst) {
    return lexer::Line::FromText(w.Damage(t, "SPELL_DAMAGE", src, dst, {133, "Fireball", 4},
                                          logwriter::Block{}, logwriter::Hit{.Amount = 5}));
  };
  event::Decoder a = event::NewDecoder(layout::RetailV22(), base::Time());
  event::Decoder b = event::NewDecoder(layout::RetailV22(), base::Time());
  Registry reg;
  for (int i = 0; i < 3; i++) {
    reg.Observe(a.Decode(line(mage, boss)));
    reg.Observe(b.Decode(line(priest, wolf)));
  }
  ASSERT_EQ(reg.Size(), 4u);
  EXPECT_EQ(reg.Name(kMage), "Aria");
  EXPECT_EQ(reg.Name(kPriest), "Bel");
  EXPECT_EQ(reg.Name(kBoss), "Boss");
  EXPECT_EQ(reg.Name(kWolf), "Wolf");
  // A name given by an event made by hand (of no store), then the
  // decoder's again.
  reg.Observe(a.Decode(line(mage, boss)));
  event::Event byHand;
  byHand.Kind = Kind::kDamage;
  byHand.Source = {event::Text::Static(kMage), event::Text::Static("Aria the Second"), kMe, 0};
  reg.Observe(byHand);
  EXPECT_EQ(reg.Name(kMage), "Aria the Second");
  reg.Observe(a.Decode(line(mage, boss)));
  EXPECT_EQ(reg.Name(kMage), "Aria");
}

TEST(Registry, RestartedKeepsPlayers) {
  Registry reg({.ClassBySpec = &SpecClass()});
  reg.Observe(Ev(Kind::kDamage, 100).Src(kMage, "Aria", kMe).Dst(kBoss, "Boss", kHostileNPC));
  reg.Observe(Ev(Kind::kCombatantInfo, 200).Combatant(kMage, 63, 480));
  Registry next = reg.Restarted();
  EXPECT_EQ(guids(next.All()), std::vector<std::string>{std::string(kMage)});
  EXPECT_EQ(next.Find(kMage)->FirstSeen, At(100));
  EXPECT_EQ(next.Find(kMage)->Class, "Mage");
  EXPECT_EQ(reg.Size(), 2u);  // the old registry is unchanged
  EXPECT_EQ(guids(reg.Players()), std::vector<std::string>{std::string(kMage)});
}

TEST(Registry, StateJSONRoundTrip) {
  Registry reg({.ClassBySpec = &SpecClass()});
  reg.Observe(
      Ev(Kind::kDamage, 100).Src(kMage, "Aria \"the\" Bold", kMe).Dst(kBoss, "Boss", kHostileNPC));
  reg.Observe(Ev(Kind::kCombatantInfo, 200).Combatant(kMage, 63, 480));
  reg.Observe(Ev(Kind::kDamage, 300).Src(kImp, "Imp", 0x1111).Adv(kImp, kMage, 1, 1));

  base::JsonWriter w;
  WriteJSON(w, reg.State());
  std::string text = w.Take();
  EXPECT_NE(
      text.find(R"({"guid":"Creature-0-3019-2549-1-210173-0000000002","name":"Boss",)"
                R"("kind":"creature","npc_id":210173,"flags":2632,)"
                R"("first_seen":"2025-03-04T20:00:00.1Z","last_seen":"2025-03-04T20:00:00.1Z"})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("class":"Mage","class_source":"combatant_info","spec_id":63,"item_level":480,)"),
      std::string::npos)
      << text;

  auto back = ReadState(nlohmann::json::parse(text));
  ASSERT_TRUE(back) << back.error().Message();
  Registry restored = RestoreRegistry(reg.options(), *back);
  EXPECT_EQ(restored.All(), reg.All());
  EXPECT_EQ(restored.Owner(kImp), kMage);

  base::JsonWriter empty;
  WriteJSON(empty, Registry().State());
  EXPECT_EQ(empty.str(), R"({"units":[]})");
}

TEST(Registry, RestoreLaterDuplicateWins) {
  State s;
  s.Units.push_back({.GUID = std::string(kMage), .Name = "Old"});
  s.Units.push_back({.GUID = std::string(kMage), .Name = "New"});
  EXPECT_EQ(RestoreRegistry({}, s).Name(kMage), "New");
}

TEST(ReadState, Rejects) {
  struct Row {
    const char* json;
    const char* want;
  } rows[] = {
      {R"([])", "units: state is not an object"},
      {R"({"units":{}})", "units: units is not a list"},
      {R"({"units":[1]})", "units: unit 0: not an object"},
      {R"({"units":[{"guid":"x","first_seen":"yesterday"}]})", "units: unit 0: first_seen: "},
      {R"({"units":[{"guid":"x","first_seen":5}]})", "units: unit 0: first_seen is not a time"},
      {R"({"units":[{"guid":7}]})", "units: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    auto got = ReadState(nlohmann::json::parse(r.json));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with(r.want)) << got.error().Message();
  }
  auto none = ReadState(nlohmann::json::parse(R"({"units":null})"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Units.empty());
}

}  // namespace
}  // namespace qv::units
