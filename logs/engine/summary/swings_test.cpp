/*
 * Feeds short event sequences to a fresh SwingHold and compares what it emits, in order, with a
 * table, together with the number of swings still held at the end. The builders stamp events at
 * offsets from one shared start and give swings and landed events the same source. A second test
 * calls the merge directly to check fields that the table does not show.
 */
#include "logs/engine/summary/swings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv::summary {
namespace {

using namespace std::chrono_literals;

const base::Time kT0 = base::Time::FromUnix(1700000000);

event::OptInt opt(int64_t v) { return {v, true}; }
event::Text T(std::string_view s) { return event::Text::Static(s); }

// The source is fixed, so dst alone decides whether a swing and a landed event pair up.
Event swing(base::Duration at, const char* dst, int64_t amount) {
  Event e;
  e.Name = T("SWING_DAMAGE");
  e.Kind = EventKind::kDamage;
  e.Time = kT0.Add(at);
  e.Source.GUID = T("Creature-0-1");
  e.Dest.GUID = T(dst);
  e.Amount = opt(amount);
  return e;
}

// Carries no amounts until a test sets them; merged as it is, it leaves the held swing's amounts
// alone.
Event landed(base::Duration at, const char* dst) {
  Event e;
  e.Name = T("SWING_DAMAGE_LANDED");
  e.Kind = EventKind::kDamageLanded;
  e.Time = kT0.Add(at);
  e.Source.GUID = T("Creature-0-1");
  e.Dest.GUID = T(dst);
  return e;
}

// Neither held nor merged: it only moves log time on, which flushes old swings before it is passed
// through.
Event other(base::Duration at) {
  Event e;
  e.Name = T("SPELL_CAST_SUCCESS");
  e.Kind = EventKind::kCastSuccess;
  e.Time = kT0.Add(at);
  return e;
}

// What an emitted event shows of the hold's work.
struct Out {
  std::string name;
  // Read without looking at OK, so an absent amount shows as 0.
  int64_t amount;
  int64_t absorbed;  // -1 when absent
  base::Duration at;
  friend bool operator==(const Out&, const Out&) = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << o.name << " amount " << o.amount << " absorbed " << o.absorbed << " at "
            << o.at.count();
}

TEST(SwingHold, MergesWithinTheWindow) {
  struct Row {
    std::string name;
    std::vector<Event> in;
    std::vector<Out> want;
    size_t stillHeld;
  };
  Event land120 = landed(100ms, "P-1");
  land120.Amount = opt(120);
  Event land250 = landed(250ms, "P-1");
  land250.Amount = opt(80);
  // One nanosecond past the wait, Take flushes the swing with its own 100 before the landed event
  // looks for a partner.
  Event land250and1 = landed(250ms + 1ns, "P-1");
  land250and1.Amount = opt(80);
  Event zero = landed(10ms, "P-1");
  zero.Amount = opt(0);
  // Copied after the amount became 0. The merge takes the absorb of 150 first, and as the held 120
  // is not above it, 150 stays.
  Event zeroAbsorbed150 = zero;
  zeroAbsorbed150.Absorbed = opt(150);
  // With no landed amount, the rule that turns a landed 0 into a full absorb must not apply.
  Event blocked = landed(10ms, "P-1");
  blocked.Blocked = opt(30);
  // In the row where flushing stops early, the swing at 200 ms arrives before the one at 0 ms. At
  // 300 ms the first is only 100 ms old, so the second waits behind it although it is 300 ms old,
  // and both stay held.
  const Row rows[] = {
      {"exactly 250 ms apart merges",
       {swing(0ms, "P-1", 100), land250},
       {{"SWING_DAMAGE", 80, -1, 0ms}, {"SWING_DAMAGE_LANDED", 80, -1, 250ms}},
       0},
      {"250 ms and 1 ns apart does not",
       {swing(0ms, "P-1", 100), land250and1},
       {{"SWING_DAMAGE", 100, -1, 0ms}, {"SWING_DAMAGE_LANDED", 80, -1, 250ms + 1ns}},
       0},
      {"landed for nothing was absorbed whole",
       {swing(0ms, "P-1", 120), zero},
       {{"SWING_DAMAGE", 0, 120, 0ms}, {"SWING_DAMAGE_LANDED", 0, -1, 10ms}},
       0},
      {"a larger landed absorb stays",
       {swing(0ms, "P-1", 120), zeroAbsorbed150},
       {{"SWING_DAMAGE", 0, 150, 0ms}, {"SWING_DAMAGE_LANDED", 0, 150, 10ms}},
       0},
      {"no landed amount keeps the held one",
       {swing(0ms, "P-1", 120), blocked},
       {{"SWING_DAMAGE", 120, -1, 0ms}, {"SWING_DAMAGE_LANDED", 0, -1, 10ms}},
       0},
      {"the newer of two swings merges, the older waits",
       {swing(0ms, "P-1", 100), swing(50ms, "P-1", 200), land120},
       {{"SWING_DAMAGE", 120, -1, 50ms}, {"SWING_DAMAGE_LANDED", 120, -1, 100ms}},
       1},
      {"another target finds nothing",
       {swing(0ms, "P-1", 100), landed(10ms, "P-2")},
       {{"SWING_DAMAGE_LANDED", 0, -1, 10ms}},
       1},
      {"flush stops at the first swing not old enough",
       {swing(200ms, "P-1", 1), swing(0ms, "P-2", 2), other(300ms)},
       {{"SPELL_CAST_SUCCESS", 0, -1, 300ms}},
       2},
      {"flush takes the old ones in order",
       {swing(0ms, "P-1", 1), swing(10ms, "P-2", 2), swing(200ms, "P-3", 3), other(300ms)},
       {{"SWING_DAMAGE", 1, -1, 0ms},
        {"SWING_DAMAGE", 2, -1, 10ms},
        {"SPELL_CAST_SUCCESS", 0, -1, 300ms}},
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SwingHold hold;
    std::vector<Out> got;
    auto emit = [&](const Event& e) {
      got.push_back({e.Name.str(), e.Amount.V, e.Absorbed.OK ? e.Absorbed.V : -1, e.Time.Sub(kT0)});
    };
    for (const Event& e : r.in) {
      bool held = hold.Take(e, emit);
      EXPECT_EQ(held, e.Name == "SWING_DAMAGE");
    }
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(hold.size(), r.stillHeld);
  }
}

TEST(SwingHold, MergeKeepsTheSwingsOwnFields) {
  Event held = swing(0ms, "P-1", 100);
  held.Spell.ID = 1;
  held.Source.Name = T("Boar");
  // The landed event has no overkill, so this 5 must survive the merge, while the amount goes from
  // 100 to 90.
  held.Overkill = opt(5);
  Event land = landed(30ms, "P-1");
  land.Amount = opt(90);
  land.Resisted = opt(10);
  Event m = SwingHold::Merge(held, land);
  EXPECT_EQ(m.Name, "SWING_DAMAGE");
  EXPECT_EQ(m.Time, held.Time);
  EXPECT_EQ(m.Source.Name, "Boar");
  EXPECT_EQ(int64_t{m.Amount.V}, 90);
  EXPECT_EQ(int64_t{m.Overkill.V}, 5);
  EXPECT_TRUE(m.Resisted.OK);
  EXPECT_EQ(int64_t{m.Resisted.V}, 10);
  EXPECT_FALSE(m.Blocked.OK);
}

}  // namespace
}  // namespace qv::summary
