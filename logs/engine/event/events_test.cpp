// The packed event list: every event reads back as it was pushed (hand-made
// edge cases and every line of the real logs), one at a time and by
// columns, reading some parts leaves the others alone, hand-over by move,
// and the view over both kinds of list.
#include "logs/engine/event/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logs/engine/event/decoder.h"
#include "testing/needs/needs.h"
#include "testing/reallogs/reallogs.h"

namespace qv::event {
namespace {

// Whether two texts are the same handle (not only equal bytes).
bool sameHandle(Text a, Text b) { return a.data() == b.data(); }

bool sameUnit(const Unit& a, const Unit& b) {
  return sameHandle(a.GUID, b.GUID) && sameHandle(a.Name, b.Name) && a.Flags == b.Flags &&
         a.Raid == b.Raid;
}
bool sameSpell(const Spell& a, const Spell& b) {
  return a.ID == b.ID && sameHandle(a.Name, b.Name) && a.School == b.School;
}

// Every field of `got` against `want`; the first that differs, or "".
std::string differs(const Event& got, const Event& want) {
  if (got.Time.SecondsSinceYear1() != want.Time.SecondsSinceYear1() ||
      got.Time.Nanosecond() != want.Time.Nanosecond() ||
      got.Time.OffsetMinutes() != want.Time.OffsetMinutes()) {
    return "Time";
  }
  if (got.Offset != want.Offset) return "Offset";
  if (got.Line != want.Line) return "Line";
  if (!sameHandle(got.Name, want.Name)) return "Name";
  if (got.Kind != want.Kind) return "Kind";
  if (got.Critical != want.Critical || got.Glancing != want.Glancing ||
      got.Crushing != want.Crushing || got.OffHand != want.OffHand) {
    return "flags";
  }
  if (!sameUnit(got.Source, want.Source)) return "Source";
  if (!sameUnit(got.Dest, want.Dest)) return "Dest";
  if (!sameSpell(got.Spell, want.Spell)) return "Spell";
  if (!sameUnit(got.ExtraUnit, want.ExtraUnit)) return "ExtraUnit";
  if (!sameSpell(got.ExtraSpell, want.ExtraSpell)) return "ExtraSpell";
  if (got.Adv != want.Adv) return "Adv";
  const OptInt Event::*nums[] = {
      &Event::Amount,    &Event::BaseAmount, &Event::Overkill,     &Event::School, &Event::Resisted,
      &Event::Blocked,   &Event::Absorbed,   &Event::Overheal,     &Event::Total,  &Event::Stacks,
      &Event::PowerType, &Event::MaxPower,   &Event::OverEnergize, &Event::ItemID};
  for (const OptInt Event::*n : nums) {
    if (!(got.*n == want.*n)) return "an optional number";
  }
  const Text Event::*texts[] = {&Event::MissType,  &Event::AuraType, &Event::FailedType,
                                &Event::EnvType,   &Event::ItemName, &Event::Scope,
                                &Event::Supporter, &Event::Raw,      &Event::Error};
  for (const Text Event::*t : texts) {
    if (!sameHandle(got.*t, want.*t)) return "a text";
  }
  if (got.Encounter != want.Encounter || got.Zone != want.Zone || got.Combatant != want.Combatant) {
    return "a payload";
  }
  if (got.Storage.get() != want.Storage.get()) return "Storage";
  return "";
}

// Row `k` of `c`, the fields of `parts` only, over `e`.
void fromColumns(const Columns& c, size_t k, Parts parts, Event* e) {
  auto unit = [&](const Columns::Units& u, Unit* to, bool names, bool rest) {
    if (names) {
      to->GUID = u.GUID[k];
      to->Name = u.Name[k];
    }
    if (rest) {
      to->Flags = u.Flags[k];
      to->Raid = u.Raid[k];
    }
  };
  auto spell = [&](const Columns::Spells& s, Spell* to) {
    *to = {s.ID[k], s.Name[k], s.School[k]};
  };
  auto flag = [&](const Columns::Flags& f, OptBool* to) { *to = {f.V[k], f.OK[k]}; };
  auto opt = [&](const Columns::Opts& o, OptInt* to) { *to = {o.V[k], o.OK[k]}; };
  if (parts & kHead) {
    e->Time = c.Time[k];
    e->Offset = c.Offset[k];
    e->Line = c.Line[k];
    e->Name = c.Name[k];
    e->Kind = c.Kind[k];
  }
  if (parts & kFlags) {
    flag(c.Critical, &e->Critical);
    flag(c.Glancing, &e->Glancing);
    flag(c.Crushing, &e->Crushing);
    flag(c.OffHand, &e->OffHand);
  }
  if (parts & kUnits) {
    unit(c.Source, &e->Source, true, true);
    unit(c.Dest, &e->Dest, true, true);
  }
  if (parts & kSpell) {
    spell(c.Spell, &e->Spell);
    unit(c.ExtraUnit, &e->ExtraUnit, true, false);
  }
  if (parts & kExtra) {
    unit(c.ExtraUnit, &e->ExtraUnit, false, true);
    spell(c.ExtraSpell, &e->ExtraSpell);
  }
  if (parts & kDamage) {
    opt(c.Amount, &e->Amount);
    opt(c.BaseAmount, &e->BaseAmount);
    opt(c.Overkill, &e->Overkill);
    opt(c.School, &e->School);
    opt(c.Resisted, &e->Resisted);
    opt(c.Blocked, &e->Blocked);
    opt(c.Absorbed, &e->Absorbed);
  }
  if (parts & kAmounts) {
    opt(c.Overheal, &e->Overheal);
    opt(c.Total, &e->Total);
    opt(c.Stacks, &e->Stacks);
    opt(c.PowerType, &e->PowerType);
    opt(c.MaxPower, &e->MaxPower);
    opt(c.OverEnergize, &e->OverEnergize);
    opt(c.ItemID, &e->ItemID);
  }
  if (parts & kTypes) {
    e->MissType = c.MissType[k];
    e->AuraType = c.AuraType[k];
    e->FailedType = c.FailedType[k];
    e->EnvType = c.EnvType[k];
    e->ItemName = c.ItemName[k];
    e->Scope = c.Scope[k];
    e->Supporter = c.Supporter[k];
  }
  if (parts & kPayloads) {
    e->Adv = c.Adv[k];
    e->Encounter = c.Encounter[k];
    e->Zone = c.Zone[k];
    e->Combatant = c.Combatant[k];
    e->Raw = c.Raw[k];
    e->Error = c.Error[k];
  }
}

// Reads `rows` of `view` a run at a time, each part alone and all at
// once, against `Read` of the same rows over `other`.
void expectColumnsAsRead(const EventsView& view, const Events& list,
                         const std::vector<uint32_t>& rows, const Event& other) {
  auto cols = std::make_unique<Columns>();
  const Parts all = kAllParts & ~kStorage;
  std::vector<Parts> masks;
  for (Parts p = 1; p < kStorage; p <<= 1) masks.push_back(p);
  masks.push_back(all);
  for (Parts parts : masks) {
    for (size_t at = 0; at < rows.size(); at += Columns::kRows) {
      const size_t n = std::min(Columns::kRows, rows.size() - at);
      view.ReadColumns(std::span<const uint32_t>(rows).subspan(at, n), parts, cols.get());
      for (size_t k = 0; k < n; ++k) {
        Event want = other;
        list.Read(rows[at + k], parts, &want);
        Event got = other;
        fromColumns(*cols, k, parts, &got);
        ASSERT_EQ(differs(got, want), "") << "row " << rows[at + k] << ", parts " << parts;
      }
    }
  }
}

Event numbered(int64_t line) {
  Event e;
  e.Line = line;
  e.Offset = line * 10;
  return e;
}

TEST(EventsTest, HandMadeEventsReadBackFieldForField) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t edges[] = {0,     1,          -1,         127,           128,           -128, -129,
                           32767, 2147483647, 2147483648, -2147483648LL, -2147483649LL, kMin, kMax};
  auto store = Store::New();
  BlockRef block = Block::New(store, 1024);
  static const Advanced adv{.OK = true, .CurrentHP = 5};
  static const Encounter enc{.ID = 7};

  std::vector<Event> cases;
  cases.push_back(Event());  // empty: every field its default
  for (int64_t v : edges) {
    Event e;
    e.Line = v;
    e.Offset = v;
    e.Spell.ID = v;
    e.ExtraSpell.School = v;
    e.Amount = {v, true};
    e.ItemID = {v, true};
    e.Source.Flags = static_cast<uint32_t>(v);
    e.Dest.Raid = static_cast<uint32_t>(v);
    cases.push_back(e);
  }
  {
    Event e;  // given as zero, flags without values, texts of both stores
    e.Time = base::Time::FromRaw(63'850'000'000, 999'999'999, -base::Time::kMaxOffsetMinutes);
    e.Overkill = {0, true};
    e.Critical = {false, true};
    e.OffHand = {true, false};
    e.Glancing = {true, true};
    e.Kind = Kind::kHeal;
    e.Name = store->Intern("SPELL_HEAL");
    e.Source.GUID = store->Intern("Player-1-0A");
    e.Supporter = Text::Static("Player-2-0B");
    e.Raw = block->Copy("raw text");
    e.Error = block->Copy("");
    e.Adv = &adv;
    e.Encounter = &enc;
    e.Storage = block;
    cases.push_back(e);
  }
  {
    Event e;  // a null advanced block, and an absent number that has a value
    e.Adv = nullptr;
    e.Stacks = {42, false};
    e.Storage = block;
    cases.push_back(e);
  }
  {
    Event e;  // the largest record: every field non-zero and wide
    e.Time = base::Time::FromRaw(kMax, 1, 1);
    e.Offset = e.Line = kMax;
    e.Kind = Kind::kDamage;
    e.Critical = e.Glancing = e.Crushing = e.OffHand = {true, true};
    for (Unit* u : {&e.Source, &e.Dest, &e.ExtraUnit})
      *u = {store->Intern("G"), store->Intern("N"), 0xffffffffu, 0x80000000u};
    for (Spell* s : {&e.Spell, &e.ExtraSpell}) *s = {kMin, store->Intern("S"), kMax};
    for (OptInt* o : {&e.Amount, &e.BaseAmount, &e.Overkill, &e.School, &e.Resisted, &e.Blocked,
                      &e.Absorbed, &e.Overheal, &e.Total, &e.Stacks, &e.PowerType, &e.MaxPower,
                      &e.OverEnergize, &e.ItemID}) {
      *o = {kMin, true};
    }
    for (Text* t : {&e.Name, &e.MissType, &e.AuraType, &e.FailedType, &e.EnvType, &e.ItemName,
                    &e.Scope, &e.Supporter, &e.Raw, &e.Error}) {
      *t = store->Intern("T");
    }
    e.Adv = &adv;
    e.Encounter = &enc;
    e.Zone = reinterpret_cast<const Zone*>(&enc);
    e.Combatant = reinterpret_cast<const Combatant*>(&enc);
    e.Storage = block;
    cases.push_back(e);
  }

  {
    Event e;  // another block between events of the first
    e.Storage = Block::New(store, 64);
    e.Line = 3;
    cases.insert(cases.end() - 1, e);
  }

  // Packed as they are pushed, and packed ahead of the list (as the
  // session's second stage adds them): the same events back either way.
  Events list, ahead;
  for (const Event& e : cases) {
    list.push_back(e);
    char buf[Events::kMaxPacked];
    ahead.push_back(e, std::string_view(buf, Events::Pack(e, buf)));
  }
  ASSERT_EQ(list.size(), cases.size());
  ASSERT_EQ(ahead.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(differs(list[i], cases[i]), "");
    EXPECT_EQ(differs(ahead[i], cases[i]), "");
  }
  EXPECT_EQ(ahead.Bytes(), list.Bytes());

  // The same by columns, in order, backwards and the last row alone (its
  // record ends its chunk), from the packed list and from a flat one.
  std::vector<uint32_t> rows, back, last = {static_cast<uint32_t>(cases.size() - 1)};
  for (size_t i = 0; i < cases.size(); ++i) rows.push_back(static_cast<uint32_t>(i));
  back.assign(rows.rbegin(), rows.rend());
  for (const std::vector<uint32_t>* r : {&rows, &back, &last}) {
    expectColumnsAsRead(list, list, *r, cases[1]);
    expectColumnsAsRead(cases, list, *r, cases[1]);
  }
}

TEST(EventsTest, RealLogsReadBackFieldForFieldAndPartByPart) {
  std::string why;
  const std::string dir = reallogs::Dir(&why);
  if (dir.empty()) return needs::Missing(why);
  for (const std::filesystem::path& path : reallogs::Files(dir)) {
    SCOPED_TRACE(path.filename().string());
    const std::string log = reallogs::Read(path);
    base::Result<std::vector<lexer::Line>> lines = reallogs::Lines(log);
    ASSERT_TRUE(lines && !lines->empty());
    Decoder d =
        NewDecoder(reallogs::LayoutOf(*lines), base::Time::FromCivil(2021, 1, 1, 0, 0, 0, 0));
    std::vector<Event> flat;
    Events list;
    for (const lexer::Line& line : *lines) {
      flat.push_back(d.Decode(line));
      list.push_back(flat.back());
    }
    ASSERT_EQ(list.size(), flat.size());
    for (size_t i = 0; i < flat.size(); ++i) {
      const std::string field = differs(list[i], flat[i]);
      ASSERT_EQ(field, "") << "line " << flat[i].Line;
    }

    // One part at a time: an event read part by part over another one
    // becomes the event; a part read alone changes nothing else.
    const Event other = flat[flat.size() / 2];
    for (size_t i = 0; i < flat.size(); i += 97) {
      Event e = other;
      for (Parts p = 1; p <= kAllParts; p <<= 1) list.Read(i, p, &e);
      ASSERT_EQ(differs(e, flat[i]), "") << "line " << flat[i].Line;
      Event units = other;
      list.Read(i, kUnits, &units);
      Event want = other;
      want.Source = flat[i].Source;
      want.Dest = flat[i].Dest;
      ASSERT_EQ(differs(units, want), "") << "line " << flat[i].Line;
    }

    // By columns: every row in runs, and a scattered choice of rows (as a
    // file's sorted order takes them), from the packed and the flat list.
    std::vector<uint32_t> every, scattered;
    for (size_t i = 0; i < flat.size(); ++i) every.push_back(static_cast<uint32_t>(i));
    for (size_t i = 0; i < flat.size(); ++i) {
      scattered.push_back(static_cast<uint32_t>((i * 7919) % flat.size()));
    }
    expectColumnsAsRead(list, list, every, other);
    expectColumnsAsRead(list, list, scattered, other);
    expectColumnsAsRead(flat, list, scattered, other);
  }
}

TEST(EventsTest, MoveHandsTheListOnAndLeavesAnEmptyOne) {
  Events a;
  for (int64_t i = 0; i < 20000; ++i) a.push_back(numbered(i));
  Events copy = a;
  Events b = std::move(a);
  ASSERT_EQ(b.size(), 20000u);
  ASSERT_EQ(copy.size(), 20000u);
  int64_t want = 0;
  for (const Event& e : b) {
    ASSERT_EQ(e.Line, want);
    ASSERT_EQ(copy[static_cast<size_t>(want)].Offset, want * 10);
    ++want;
  }

  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): reused on purpose
  a.push_back(numbered(42));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Line, 42);

  copy.push_back(numbered(7));  // a copy grows on its own
  EXPECT_EQ(copy[20000].Line, 7);
  EXPECT_EQ(b.size(), 20000u);

  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.Bytes(), 0u);
  EXPECT_EQ(b.begin(), b.end());
}

TEST(EventsTest, ViewReadsFlatAndPackedListsAlike) {
  const size_t n = 3000;
  Events packed;
  std::vector<Event> flat;
  for (size_t i = 0; i < n; ++i) {
    flat.push_back(numbered(static_cast<int64_t>(i)));
    packed.push_back(flat.back());
  }
  const EventsView views[] = {EventsView(packed), EventsView(flat),
                              EventsView(std::span<const Event>(flat))};
  for (const EventsView& v : views) {
    ASSERT_EQ(v.size(), n);
    EXPECT_EQ(v.Flat() == nullptr, v.List() != nullptr);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i].Line, static_cast<int64_t>(i));
  }
  EXPECT_EQ(EventsView(flat).Flat(), flat.data());
  EXPECT_EQ(EventsView(packed).List(), &packed);
  EXPECT_TRUE(EventsView().empty());
}

}  // namespace
}  // namespace qv::event
