// The unit numbering behind the summary's tables: the same summary whether
// an event's units are found by address or by text, also when the events
// come from two decoders (two interning stores) in turn; and the party
// table over many units.
#include "logs/engine/summary/guidmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/engine/layout/layout.h"
#include "logs/engine/summary/accumulator.h"
#include "logs/engine/summary/summary.h"
#include "testing/eventfix/eventfix.h"
#include "testing/logwriter/logwriter.h"

namespace qv::summary {
namespace {

// The summary JSON of `events` in one accumulator.
std::string summarize(const std::vector<Event>& events) {
  units::Registry reg({.ClassBySpec = &units::SpecClass()});
  for (const Event& ev : events) reg.Observe(ev);
  Options opt = DefaultOptions();
  opt.Registry = &reg;
  Accumulator acc = Accumulator::New(opt);
  Fight f;
  f.Index = 1;
  f.Kind = "trash";
  f.InProgress = true;
  f.Start = events.front().Time;
  acc.Start(f.Start);
  for (const Event& ev : events) acc.Add(ev);
  return ToJSON(acc.Snapshot("0.6.5", f));
}

TEST(UnitIDs, SameSummaryByAddressByTextAndAcrossStores) {
  logwriter::RaidOptions ro;
  ro.Bytes = 1 << 20;
  const std::string log = logwriter::RaidNight(ro);
  auto a = eventfix::DecodeAll(log, layout::RetailV22(), ro.Start);
  auto b = eventfix::DecodeAll(log, layout::RetailV22(), ro.Start);  // a second store
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  ASSERT_GT(a->size(), 1000u);

  // Without a store the texts are looked up by text (they stay alive in
  // the events of `a`).
  std::vector<Event> byText = *a;
  for (Event& ev : byText) ev.Storage = {};
  // Every other event from the other decoder: equal texts at other
  // addresses, and the store changes at every event.
  std::vector<Event> mixed = *a;
  for (size_t i = 1; i < mixed.size(); i += 2) mixed[i] = (*b)[i];

  const std::string want = summarize(*a);
  EXPECT_GT(want.size(), 10000u);
  EXPECT_EQ(summarize(byText), want);
  EXPECT_EQ(summarize(mixed), want);
}

TEST(PartyMap, ManyUnitsKeepTheirValuesInOrderMade) {
  partyMap<int64_t> m;
  EXPECT_EQ(m.find(3), nullptr);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 1000; i++) ids.push_back((i * 7919) % 100003);
  for (uint32_t id : ids) m[id] += id + 1;
  for (uint32_t id : ids) m[id] += 1;
  ASSERT_EQ(m.size(), ids.size());
  size_t i = 0;
  for (const auto& [id, v] : m) {
    EXPECT_EQ(id, ids[i++]);
    EXPECT_EQ(v, static_cast<int64_t>(id) + 2);
  }
  for (uint32_t id : ids) ASSERT_NE(m.find(id), nullptr);
  EXPECT_EQ(m.find(100004), nullptr);
}

}  // namespace
}  // namespace qv::summary
