#include "logs/engine/event/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "logs/engine/event/textindex.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/logwriter/logwriter.h"

namespace qv::event {
namespace {

TEST(Store, InternsOneCopyOfEachText) {
  auto store = Store::New();
  std::string a = "Player-1300-0A1B2C3D";
  Text t1 = store->Intern(a);
  Text t2 = store->Intern(std::string("Player-1300-0A1B2C3D"));
  EXPECT_EQ(t1.data(), t2.data());
  EXPECT_NE(store->Intern("Player-1300-0A1B2C3E").data(), t1.data());
  EXPECT_TRUE(store->Intern("").empty());
  std::string big(200'000, 'x');
  EXPECT_EQ(store->Intern(big), big);
  // Growth of the table keeps every handle.
  std::vector<Text> many;
  for (int i = 0; i < 5000; i++) many.push_back(store->Intern("Creature-" + std::to_string(i)));
  for (int i = 0; i < 5000; i++) {
    EXPECT_EQ(many[static_cast<size_t>(i)], "Creature-" + std::to_string(i));
    EXPECT_EQ(store->Intern("Creature-" + std::to_string(i)).data(),
              many[static_cast<size_t>(i)].data());
  }
  EXPECT_EQ(store->Texts(), 5000u + 3u);
}

// Interned texts are numbered densely in the order met; copies and the
// empty text have no number.
TEST(Store, NumbersItsTexts) {
  auto store = Store::New();
  Text a = store->Intern("Player-1300-0A1B2C3D");
  Text b = store->Intern("Creature-0-1-2-3-4-5");
  EXPECT_EQ(a.Number(), 0u);
  EXPECT_EQ(b.Number(), 1u);
  EXPECT_EQ(store->Intern("Player-1300-0A1B2C3D").Number(), 0u);
  EXPECT_EQ(Text().Number(), kNoNumber);
  EXPECT_EQ(store->Intern("").Number(), kNoNumber);
  BlockRef block = Block::New(store, 64);
  Text copy = block->Copy("Player-1300-0A1B2C3D");
  EXPECT_EQ(copy, "Player-1300-0A1B2C3D");
  EXPECT_EQ(copy.Number(), kNoNumber);
}

// An index serves the texts of one store: the first event of another store
// empties it, so that text numbers of two stores never meet; an event made
// by hand is served by none, and a copy starts empty.
TEST(TextIndex, ServesOneStoreAtATime) {
  auto first = Store::New();
  auto second = Store::New();
  Text mage = first->Intern("Player-1-0A");
  Text boss = second->Intern("Creature-0-1-2-3-4-5");
  ASSERT_EQ(mage.Number(), boss.Number());
  BlockRef ofFirst = Block::New(first, 64), ofSecond = Block::New(second, 64);

  TextIndex<int> index;
  EXPECT_FALSE(index.Use(BlockRef()));
  ASSERT_TRUE(index.Use(ofFirst));
  index.Put(mage, 7);
  std::vector<Text> many;
  for (int i = 0; i < 1000; i++) {
    many.push_back(first->Intern("Creature-" + std::to_string(i)));
    index.Put(many.back(), i);
  }
  ASSERT_NE(index.Find(mage), nullptr);
  EXPECT_EQ(*index.Find(mage), 7);
  for (int i = 0; i < 1000; i++) {
    ASSERT_NE(index.Find(many[static_cast<size_t>(i)]), nullptr);
    EXPECT_EQ(*index.Find(many[static_cast<size_t>(i)]), i);
  }
  EXPECT_EQ(index.Find(first->Intern("Creature-new")), nullptr);
  EXPECT_EQ(index.Find(Text()), nullptr);

  TextIndex<int> copy = index;
  EXPECT_EQ(copy.Find(mage), nullptr);

  ASSERT_TRUE(index.Use(ofSecond));
  EXPECT_EQ(index.Find(boss), nullptr);
  index.Put(boss, 9);
  ASSERT_TRUE(index.Use(ofSecond));
  EXPECT_EQ(*index.Find(boss), 9);
}

// Events keep their texts and parts after the line, the lexer and the
// decoder are gone (the address sanitizer watches the reads).
TEST(Store, EventsOutliveTheirDecoder) {
  logwriter::Writer w(layout::RetailV22());
  base::Time t = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, -300);
  logwriter::Unit mage{"Player-1-00000001", "Mage-Realm", 0x511, 0};
  logwriter::Unit boss{"Creature-0-1-2-3-4-0000000001", "Boss", 0x10a48, 0};
  std::vector<std::string> lines = {
      w.Damage(t, "SPELL_DAMAGE", mage, boss, {133, "Fireball", 4},
               logwriter::Block{.InfoGUID = mage.GUID, .CurrentHP = 77},
               logwriter::Hit{.Amount = 5}),
      w.EncounterStart(t, 3009, "Vexie", 16, 20, 2769),
      w.CombatantInfo(t, mage.GUID, 1, 62, "[]", "()", "[(1,600)]", "[]", 10),
      "garbage line",
      "7/28/2024  SPELL_DAMAGE",
  };
  std::vector<Event> kept;
  {
    Decoder d = NewDecoder(layout::RetailV22(), base::Time());
    for (const std::string& text : lines) kept.push_back(d.Decode(lexer::Line::FromText(text)));
  }
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0].Source.Name, "Mage-Realm");
  EXPECT_EQ(kept[0].Spell.Name, "Fireball");
  EXPECT_EQ(kept[0].Adv->InfoGUID, "Player-1-00000001");
  EXPECT_EQ(kept[0].Adv->CurrentHP, 77);
  ASSERT_NE(kept[1].Encounter, nullptr);
  EXPECT_EQ(kept[1].Encounter->Name, "Vexie");
  ASSERT_NE(kept[2].Combatant, nullptr);
  EXPECT_EQ(kept[2].Combatant->GUID, "Player-1-00000001");
  EXPECT_EQ(kept[2].Combatant->ItemLevel, 600);
  EXPECT_EQ(kept[3].Kind, Kind::kUnknown);
  EXPECT_EQ(kept[3].Raw, "garbage line");
  EXPECT_EQ(kept[4].Kind, Kind::kParseError);
  EXPECT_EQ(kept[4].Raw, "7/28/2024  SPELL_DAMAGE");
  EXPECT_EQ(kept[4].Error, "layout: timestamp \"7/28/2024\" has no date and time");
  // Copies share the payload.
  Event copy = kept[1];
  kept.clear();
  EXPECT_EQ(copy.Encounter->ID, 3009);
}

TEST(Store, BlocksGoWithTheLastEventThatUsesThem) {
  std::string log = logwriter::RaidNight({.Seed = 5, .Bytes = 4 << 20});
  Decoder d = NewDecoder(layout::RetailV22(), base::Time());
  std::shared_ptr<Store> store = d.Storage();
  std::vector<Event> all;
  lexer::Lexer lx;
  auto keep = [&](const lexer::Line& line) {
    all.push_back(d.Decode(line));
    return base::Error();
  };
  ASSERT_TRUE(lx.Feed(log, 0, keep).ok());
  int64_t held = store->BlockBytes();
  EXPECT_GT(held, 4 * 256 * 1024);
  // Keeping only the last event keeps at most the block it shares.
  Event last = all.back();
  all.clear();
  EXPECT_LE(store->BlockBytes(), 2 * 256 * 1024);
  EXPECT_EQ(last.Kind, Kind::kEncounterEnd);
  { Decoder gone = std::move(d); }
  last = Event();
  EXPECT_EQ(store->BlockBytes(), 0);
}

// A stamp of control bytes is escaped fourfold in its error message, past
// the room a line reserves: the message is kept whole all the same.
TEST(Store, PartsLargerThanTheirReserveAreKept) {
  std::string stamp(200'000, '\x01');
  std::string text = stamp + "  SPELL_DAMAGE";
  Decoder d = NewDecoder(layout::RetailV22(), base::Time());
  Event ev = d.Decode(lexer::Line::FromText(text));
  ASSERT_EQ(ev.Kind, Kind::kParseError);
  EXPECT_EQ(ev.Raw, text);
  EXPECT_EQ(ev.Error.size(),
            std::string("layout: timestamp \"\" has no date and time").size() + 4 * stamp.size());
  EXPECT_TRUE(ev.Error.view().starts_with("layout: timestamp \"\\x01"));
}

}  // namespace
}  // namespace qv::event
