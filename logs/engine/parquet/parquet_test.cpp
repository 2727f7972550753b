// The events file: rows of events, their order, and files read back by
// two independent readers (testing/parquetcheck) for every edge of the
// mapping, an empty file and a file of many pages.
#include "logs/engine/parquet/parquet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "base/format.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/event/store.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "testing/eventfix/eventfix.h"
#include "testing/needs/needs.h"
#include "testing/parquetcheck/parquetcheck.h"
#include "testing/reallogs/reallogs.h"

namespace qv::parquet {
namespace {

using event::Event;
using event::Kind;

const base::Time kPull = base::Time::FromCivil(2024, 7, 28, 14, 36, 49, 528000000);

class EventsFile : public ::testing::Test {
 protected:
  event::Text t(std::string_view s) { return store_->Intern(s); }

  Event ev(int64_t line, base::Time time = kPull) {
    Event e;
    e.Time = time;
    e.Line = line;
    e.Offset = line * 100;
    e.Name = t("SPELL_DAMAGE");
    e.Kind = Kind::kDamage;
    return e;
  }

  const event::Advanced* advanced(event::Advanced a) {
    advs_.push_back(std::make_unique<event::Advanced>(std::move(a)));
    return advs_.back().get();
  }

  // `n` varied events: from 70,000 on, several pages per int64 column;
  // dictionaries of thousands of texts, null runs of every length, times
  // that step back.
  std::vector<Event> varied(int n) {
    std::mt19937_64 rng(42);
    std::vector<Event> events;
    std::vector<event::Text> guids, names, spells;
    for (int i = 0; i < 3000; ++i) {
      guids.push_back(t(base::Sprintf("Creature-0-3767-2549-15014-%d-0000%d", 200000 + i, i)));
      names.push_back(
          t(base::Sprintf("Unit %d \xe2\x80\x94 %s", i, i % 7 == 0 ? "élite" : "trash")));
    }
    for (int i = 0; i < 400; ++i) spells.push_back(t(base::Sprintf("Spell number %d", i)));
    std::vector<const event::Advanced*> advs;
    for (int i = 0; i < 50; ++i) {
      event::Advanced a;
      a.OK = true;
      a.InfoGUID = guids[i];
      a.CurrentHP = static_cast<int64_t>(rng() % 1000000);
      a.MaxHP = 1000000;
      a.PositionX = (static_cast<double>(rng() % 20000) - 10000) / 7.0;
      a.PositionY = i % 5 == 0 ? 0.0 : static_cast<double>(i) * 1.5;
      a.Level = i % 3 == 0 ? -1 : 80;
      advs.push_back(advanced(a));
    }
    base::Time time = kPull;
    for (int i = 0; i < n; ++i) {
      Event e = ev(i + 2, time);
      time = time.Add(std::chrono::microseconds(rng() % 3000));
      if (i % 997 == 0) time = time.Add(-std::chrono::milliseconds(5));  // clock jump
      e.Offset = int64_t{i} * 187 + static_cast<int64_t>(rng() % 50);
      e.Kind = Kind(rng() % 46);
      e.Source = {guids[rng() % guids.size()], names[rng() % 100], static_cast<uint32_t>(rng()),
                  static_cast<uint32_t>(rng() % 16)};
      e.Dest = {guids[rng() % guids.size()], names[rng() % names.size()], 0xA48, 0};
      e.Spell = {static_cast<int64_t>(rng() % 500000), spells[rng() % spells.size()],
                 1 << (rng() % 7)};
      if (i % 11 < 6) e.Amount = {static_cast<int64_t>(rng() % 2000000) - 1000, true};
      if (i % 300 < 280) e.Overkill = {-1, true};  // long runs of values, then nulls
      if (i % 5000 == 0) e.Total = {static_cast<int64_t>(rng()), true};
      e.Critical = {(rng() & 1) != 0, i % 4 != 0};
      if (i % 3 == 0) e.Adv = advs[rng() % advs.size()];
      if (i % 1000 == 0) {
        e.Raw = t(base::Sprintf("raw line %d %s", i, std::string(200 + i % 700, 'x')));
        e.Error = t("bad line");
      }
      events.push_back(e);
    }
    return events;
  }

  std::shared_ptr<event::Store> store_ = event::Store::New();
  std::vector<std::unique_ptr<event::Advanced>> advs_;
};

TEST_F(EventsFile, RowOfMapsEveryEdge) {
  Event e = ev(7, base::Time());
  e.Kind = Kind{200};
  e.Source = {t("Player-1-0A"), t("Aria"), 0xA48, 0x80000001};
  e.Dest.Flags = 0xFFFFFFFF;
  e.Amount = {0, true};
  e.Overkill = {-1, true};
  e.Critical = {false, true};
  Row r = RowOf(e);
  EXPECT_EQ(r.time_unix_nano, 0);
  EXPECT_EQ(r.kind, "unknown");
  EXPECT_EQ(r.source_flags, 2632);
  EXPECT_EQ(r.source_raid, 2147483649);
  EXPECT_EQ(r.dest_flags, 4294967295);
  EXPECT_EQ(r.amount, 0);
  EXPECT_EQ(r.overkill, -1);
  EXPECT_EQ(r.base_amount, std::nullopt);
  EXPECT_EQ(r.critical, false);
  EXPECT_EQ(r.glancing, std::nullopt);
  EXPECT_FALSE(r.adv_present);
  EXPECT_EQ(r.adv_info_guid, "");
  EXPECT_EQ(r.adv_current_hp, std::nullopt);
  EXPECT_EQ(r.adv_position_x, std::nullopt);

  event::Advanced a;
  a.OK = true;
  a.InfoGUID = t("Player-1-0A");
  a.CurrentHP = 0;
  a.Versatility = 99;  // has no column
  e.Adv = advanced(a);
  r = RowOf(e);
  EXPECT_TRUE(r.adv_present);
  EXPECT_EQ(r.adv_info_guid, "Player-1-0A");
  EXPECT_EQ(r.adv_current_hp, 0);
  EXPECT_EQ(r.adv_position_x, 0.0);
  EXPECT_EQ(r.adv_level, 0);
}

TEST_F(EventsFile, EdgeCasesReadBackByBothReaders) {
  std::vector<Event> events;
  // Out of time order; two pairs that tie on time (one also on line).
  events.push_back(ev(5, kPull.Add(std::chrono::seconds(2))));
  events.push_back(ev(9));
  events.push_back(ev(3));
  Event tieA = ev(4);
  tieA.Source.Name = t("first of the tie");
  Event tieB = ev(4);
  tieB.Source.Name = t("second of the tie");
  events.push_back(tieA);
  events.push_back(tieB);

  // The zero time sorts first and becomes 0.
  Event zero = ev(100, base::Time());
  zero.Kind = Kind::kParseError;
  zero.Name = t("SPELL_HEAL");
  zero.Raw = t("garbage line");
  zero.Error = t("SPELL_HEAL has 3 fields, layout \"retail-v22\" allows [20]");
  events.push_back(zero);

  // Flags with the top bit set stay positive; an unknown kind.
  Event flags = ev(11);
  flags.Kind = Kind{77};
  flags.Name = t("SOMETHING_NEW");
  flags.Source = {t("Player-3676-0A1B2C3D"), t("Ætherlíght-Silvermoon"), 0xA48, 0x80000000};
  flags.Dest = {t("Creature-0-3767-2549-15014-208478-000012AB34"), t("Fyrakk the Blazing"),
                0xFFFFFFFF, 0x7FFFFFFF};
  flags.ExtraUnit = {t("Pet-0-1-2-3-4-5"), t("Wolf"), 0x1111, 8};
  flags.Spell = {INT64_MAX, t("Pyroblast of the very long name"), 4};
  flags.ExtraSpell = {INT64_MIN, t("Counterspell"), -1};
  events.push_back(flags);

  // Present zeros and absent values side by side; every optional column.
  Event opt = ev(12);
  opt.Amount = {0, true};
  opt.BaseAmount = {INT64_MIN, true};
  opt.Overkill = {-1, true};
  opt.School = {32, true};
  opt.Resisted = {0, false};
  opt.Blocked = {5, true};
  opt.Absorbed = {INT64_MAX, true};
  opt.Overheal = {7, true};
  opt.Total = {8, true};
  opt.Stacks = {2, true};
  opt.PowerType = {0, true};
  opt.MaxPower = {100, true};
  opt.OverEnergize = {3, true};
  opt.ItemID = {211, true};
  opt.Critical = {true, true};
  opt.Glancing = {false, true};
  opt.Crushing = {false, false};
  opt.OffHand = {true, true};
  opt.MissType = t("ABSORB");
  opt.AuraType = t("BUFF");
  opt.FailedType = t("Not yet recovered");
  opt.EnvType = t("Falling");
  opt.ItemName = t("11.0.2");
  event::Advanced a;
  a.OK = true;
  a.InfoGUID = t("Player-3676-0A1B2C3D");
  a.OwnerGUID = t("0000000000000000");
  a.CurrentHP = 0;
  a.MaxHP = 812345;
  a.AttackPower = 1;
  a.SpellPower = 2;
  a.Armor = -3;
  a.Absorb = 4;
  a.PowerType = 0;
  a.CurrentPower = 50000;
  a.MaxPower = 250000;
  a.PowerCost = 0;
  a.PositionX = 0.0;
  a.PositionY = -1234.56;
  a.UIMapID = 2166;
  a.Facing = 3.1416;
  a.Level = 80;
  opt.Adv = advanced(a);
  events.push_back(opt);

  // An advanced block whose position is all zeros and negative.
  Event adv2 = ev(13);
  a.PositionX = -0.5;
  a.PositionY = 0.0;
  a.Facing = 0.0;
  a.InfoGUID = t("Creature-0-3767-2549-15014-208478-000012AB34");
  adv2.Adv = advanced(a);
  events.push_back(adv2);

  // A header with its raw text.
  Event header = ev(1);
  header.Kind = Kind::kHeader;
  header.Name = t("COMBAT_LOG_VERSION");
  header.Amount = {22, true};
  header.Total = {1, true};
  header.Critical = {true, true};
  header.ItemName = t("11.0.2");
  header.Raw =
      t("7/28/2024 14:36:49.528-4  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,"
        "BUILD_VERSION,11.0.2,PROJECT_ID,1");
  events.push_back(header);

  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  parquetcheck::File f{"edge", *file, events};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(EventsFile, NaNAndInfinitiesKeepTheFileValid) {
  // Facing is NaN on every row: its page has no bounds, so its chunk has
  // no column index; the other doubles keep theirs without the NaN.
  event::Advanced a;
  a.OK = true;
  a.Facing = std::nan("");
  a.PositionX = std::nan("");
  a.PositionY = INFINITY;
  Event first = ev(1);
  first.Adv = advanced(a);
  a.PositionX = 1.5;
  a.PositionY = -INFINITY;
  Event second = ev(2);
  second.Adv = advanced(a);
  std::vector<Event> events = {first, second};
  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  parquetcheck::File f{"nan", *file, events};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(EventsFile, TextsThatAreNotUtf8AreRepairedSoReadersAcceptTheFile) {
  // A reader refuses a whole file over one invalid STRING value; each bad
  // byte is written as U+FFFD, as the JSON dump of the events writes it.
  Event bad = ev(1);
  bad.Kind = Kind::kParseError;
  bad.Source.Name = t(std::string_view("Aria\xff\xfe", 6));
  bad.Dest.Name = t("Fyrakk");
  bad.Raw = t(std::string_view("1/2 3:4  SPELL_DAMAGE,\"\xc3\x28\"", 25));
  bad.Error = t("empty line");
  Event good = ev(2);
  good.Source.Name = t("Aria\xef\xbf\xbd\xef\xbf\xbd");  // the repaired form
  std::vector<Event> events = {bad, good};
  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  parquetcheck::File f{"not-utf8", *file, events};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(EventsFile, EmptyInputGivesAValidFileWithTheSchema) {
  base::Result<std::string> file = Marshal({});
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->substr(0, 4), "PAR1");
  parquetcheck::File f{"empty", *file, {}};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(EventsFile, ManyPagesAndLargeDictionaries) {
  std::vector<Event> events = varied(70000);
  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  parquetcheck::File f{"many-pages", *file, events, 2};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

// A fixed pull gives the same file, byte for byte, wherever it is written:
// the Windows build's file is the Linux build's (the sort, the encodings of
// doubles and texts, the statistics and zstd's frames alike), and both
// readers take it. The hash changes with any change of the file's layout:
// then check the new file with both readers and write its hash here.
TEST_F(EventsFile, AFixedPullGivesTheSameBytesOnEveryPlatform) {
  using eventfix::Ev;
  const std::string boss = "Creature-0-3767-2549-15014-225821-000012AB34";
  std::vector<std::string> players;
  for (int p = 0; p < 20; ++p) players.push_back(base::Sprintf("Player-3676-0A1B%04X", p));
  const char* spells[] = {"Pyroblast", "Fireball", "Frostbolt", "Flurry", "Ice Lance"};

  std::vector<Event> events;
  events.push_back(Ev(Kind::kEncounterStart, 0).Encounter(3009, "Vexie and the Geargrinders"));
  for (int p = 0; p < 20; ++p) {
    events.push_back(Ev(Kind::kCombatantInfo, 1).Combatant(players[p], 62 + p % 3, 639 + p));
  }
  int64_t hp = 600'000'000;
  for (int i = 0; i < 6000; ++i) {
    const std::string& who = players[i % 20];
    // Every 97th event steps back half a second: the file is sorted by time.
    const int64_t ms = int64_t{i} * 37 + 10 - (i % 97 == 0 ? 500 : 0);
    const int64_t line = i + 22;
    if (i % 11 == 0) {
      events.push_back(Ev(Kind::kHeal, ms)
                           .Src(who, base::Sprintf("Healer%d-Silvermoon", i % 20), 0x511)
                           .Dst(players[(i + 3) % 20], "", 0x512)
                           .Spell(2061, "Flash Heal", 2)
                           .Amount(20'000 + i % 977)
                           .Overheal(i % 3 == 0 ? 5'000 : 0)
                           .Health(players[(i + 3) % 20], 400'000 + i, 812'345)
                           .At(line, line * 151));
      continue;
    }
    if (i % 250 == 0) {
      events.push_back(Ev(Kind::kAuraApplied, ms)
                           .Src(who, "", 0x511)
                           .Dst(who, "", 0x511)
                           .Spell(12042, "Arcane Power", 64)
                           .Aura("BUFF")
                           .At(line, line * 151));
      continue;
    }
    const int64_t amount = 1'000 + (int64_t{i} * 7919) % 50'000;
    hp -= amount;
    Event e = Ev(Kind::kDamage, ms)
                  .Src(who, base::Sprintf("Mage%d-Silvermoon", i % 20), 0x511, i % 7 == 0 ? 8 : 0)
                  .Dst(boss, "Vexie Fullthrottle", 0xa48)
                  .Spell(11366 + i % 5, spells[i % 5], 4)
                  .Amount(amount)
                  .Critical(i % 5 == 0)
                  .Adv(boss, "", hp, 600'000'000)
                  .At(line, line * 151);
    event::Advanced a = *e.Adv;
    a.PositionX = -1234.5 + i * 0.25;
    a.PositionY = i % 13 == 0 ? -0.0 : 100.125 - i / 3.0;
    a.Facing = (i % 628) / 100.0;
    a.UIMapID = 2406;
    a.Level = i % 2 == 0 ? -1 : 82;
    e.Adv = advanced(a);
    if (i % 1500 == 0) e.Overkill = {-1, true};
    events.push_back(e);
  }
  events.push_back(Ev(Kind::kDeath, 6000 * 37 + 100)
                       .Dst(boss, "Vexie Fullthrottle", 0xa48)
                       .Critical(false)
                       .At(6100, 6100 * 151));
  events.push_back(
      Ev(Kind::kEncounterEnd, 6000 * 37 + 200).Encounter(3009, "Vexie and the Geargrinders"));

  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(parquetcheck::SHA256Hex(*file),
            "8d126c2e5607c73a7579c0d50268f8715d8e91fa0d46c8276d83ec35580a16ae")
      << file->size() << " bytes";
  parquetcheck::File f{"fixed-pull", *file, events};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();
}

// The events of a real log as the decoder makes them: real GUIDs, names
// with non-ASCII letters, advanced blocks, raw texts of lines the layout
// does not know.
TEST(RealLog, EventsOfARealLogReadBack) {
  std::string why;
  const std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  const std::string path = dir + "/retail-11.0.2-v21-stamps-with-year-and-zone.txt";
  std::string log = reallogs::Read(path);
  ASSERT_FALSE(log.empty()) << "cannot read " << path;

  event::Decoder dec(layout::RetailV22(), base::Time::FromCivil(2024, 1, 1, 0, 0, 0, 0));
  lexer::Lexer lx;
  std::vector<Event> events;
  auto keep = [&](const lexer::Line& line) {
    events.push_back(dec.Decode(line));
    return base::Error();
  };
  ASSERT_FALSE(lx.Feed(log, 0, keep));
  ASSERT_FALSE(lx.Flush(keep));
  ASSERT_GT(events.size(), 1000u);

  base::Result<std::string> file = Marshal(events);
  ASSERT_TRUE(file) << file.error().Message();
  parquetcheck::File f{"real-log", *file, events};
  base::Error err = parquetcheck::Check({&f, 1});
  EXPECT_FALSE(err) << err.Message();

  // The same events kept packed, as a closed fight hands them on.
  event::Events packed;
  for (const Event& e : events) packed.push_back(e);
  for (int threads : {1, 4}) {
    base::Result<std::string> again = EventsWriter({.Threads = threads}).Marshal(packed);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(*again == *file) << threads << " threads";
  }
}

TEST_F(EventsFile, PackedListGivesTheSameFileAsAFlatOne) {
  // Times fall back every 700 rows, so the sort reorders rows across the
  // blocks the columns read at a time; equal times keep line order.
  const size_t n = 2348;
  std::vector<Event> flat;
  event::Events packed;
  for (size_t i = 0; i < n; ++i) {
    const int64_t back = static_cast<int64_t>((n - i) / 700);
    Event e = ev(static_cast<int64_t>(i), kPull.Add(std::chrono::seconds(back)));
    e.Spell = {static_cast<int64_t>(i % 97), t(base::Sprintf("Spell %d", i % 97)), 4};
    flat.push_back(e);
    packed.push_back(e);
  }
  base::Result<std::string> a = Marshal(flat);
  base::Result<std::string> b = Marshal(packed);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_TRUE(*a == *b);
}

// The columns are encoded in groups that read whole parts of an event,
// shared among the lanes (a run of parts each) or taken a group at a time
// by a larger file: every way gives the bytes of the flat list on one
// thread.
TEST_F(EventsFile, EveryThreadCountAndFileSizeGivesTheSameBytes) {
  for (int n : {3000, 9000, 20000}) {
    std::vector<Event> flat = varied(n);
    for (size_t i = 0; i < flat.size(); i += 7) {
      flat[i].MissType = t(i % 2 == 0 ? "ABSORB" : "DODGE");
      flat[i].ItemName = t("Potion");
    }
    event::Events packed;
    for (const Event& e : flat) packed.push_back(e);
    base::Result<std::string> want = EventsWriter({.Threads = 1}).Marshal(flat);
    ASSERT_TRUE(want) << want.error().Message();
    for (int threads : {1, 2, 3, 4, 7}) {
      SCOPED_TRACE(base::Sprintf("%d rows, %d threads", n, threads));
      EventsWriter w({.Threads = threads});
      // Twice through one writer: the second file reuses what the first left.
      for (int round = 0; round < 2; ++round) {
        base::Result<std::string> a = w.Marshal(packed);
        ASSERT_TRUE(a) << a.error().Message();
        EXPECT_TRUE(*a == *want);
        base::Result<std::string> b = w.Marshal(flat);
        ASSERT_TRUE(b) << b.error().Message();
        EXPECT_TRUE(*b == *want);
      }
    }
  }
}

// A sink that fails after taking `left` bytes.
class FailingSink : public Sink {
 public:
  explicit FailingSink(size_t left) : left_(left) {}
  base::Error Write(std::string_view bytes) override {
    if (bytes.size() > left_) return Err;
    left_ -= bytes.size();
    return {};
  }
  const base::Error Err = base::Error::New("disk full");

 private:
  size_t left_;
};

TEST_F(EventsFile, SinkFailuresAreReportedByPhase) {
  // Random flags do not compress: the pages overflow the output buffer
  // before the footer is written.
  std::mt19937 rng(7);
  std::vector<Event> events;
  for (int i = 0; i < 20000; ++i) {
    events.push_back(ev(i));
    events.back().Source.Flags = rng();
  }
  base::Result<std::string> whole = Marshal(events);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), Output::kBufferSize * 2);

  struct Case {
    size_t left;
    std::string want;
  } cases[] = {
      {0, "parquet: write rows: disk full"},
      {whole->size() - 10, "parquet: close: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FailingSink sink(c.left);
    base::Error err = Write(&sink, events);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(err.Is(sink.Err));
  }
  // A small file stays in the buffer until the footer: it fails at close.
  FailingSink sink(0);
  std::vector<Event> few(events.begin(), events.begin() + 3);
  base::Error err = Write(&sink, few);
  EXPECT_EQ(err.Message(), "parquet: close: disk full");
}

TEST_F(EventsFile, AReusedWriterOnAnyThreadsWritesTheBytesOfAFreshOne) {
  // Fights in turn of one row to several pages a column: below and above
  // the size from which the columns are shared out and the one after
  // which the buffers are given back; a plain list and a packed one; a failed
  // write in between.
  const std::vector<Event> all = varied(70000);
  event::Events packed;
  for (const Event& e : all) packed.push_back(e);
  const size_t sizes[] = {5000, 1, 300, 0, 70000, 2, 20000, 511, 512, 4096, 4097, 300};
  std::vector<std::string> want;
  for (size_t n : sizes) {
    EventsWriter fresh({.Threads = 1});
    base::Result<std::string> file = fresh.Marshal(std::span(all.data(), n));
    ASSERT_TRUE(file) << file.error().Message();
    want.push_back(*file);
  }
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(base::Sprintf("%d threads", threads));
    EventsWriter w({.Threads = threads});
    EXPECT_EQ(w.Threads(), threads);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(base::Sprintf("fight %d of %d rows", i, sizes[i]));
      const size_t n = sizes[i];
      base::Result<std::string> file =
          n == all.size() ? w.Marshal(packed) : w.Marshal(std::span(all.data(), n));
      ASSERT_TRUE(file) << file.error().Message();
      EXPECT_TRUE(*file == want[i]) << file->size() << " bytes, want " << want[i].size();
      if (i == 2) {
        FailingSink sink(100);
        EXPECT_TRUE(w.Write(&sink, std::span(all.data(), 20000)).Is(sink.Err));
      }
    }
  }
  EXPECT_GE(EventsWriter().Threads(), 1);
}

}  // namespace
}  // namespace qv::parquet
