// The blocked event list: indexing and iteration across block edges, the
// first block's growth, hand-over by move, and the view over both kinds of
// list.
#include "logs/engine/event/events.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qv::event {
namespace {

Event numbered(int64_t line) {
  Event e;
  e.Line = line;
  e.Offset = line * 10;
  return e;
}

Events listOf(size_t n) {
  Events list;
  for (size_t i = 0; i < n; ++i) list.push_back(numbered(static_cast<int64_t>(i)));
  return list;
}

TEST(EventsTest, EveryEventIsFoundAtItsIndexAcrossBlockEdges) {
  struct Row {
    size_t n;
    size_t blocks;
  } rows[] = {
      {0, 0},
      {1, 1},
      {Events::kBlock - 1, 1},
      {Events::kBlock, 1},
      {Events::kBlock + 1, 2},
      {3 * Events::kBlock + 7, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    const Events list = listOf(row.n);
    ASSERT_EQ(list.size(), row.n);
    EXPECT_EQ(list.empty(), row.n == 0);
    ASSERT_EQ(list.Blocks().size(), row.blocks);
    for (size_t b = 0; b + 1 < list.Blocks().size(); ++b) {
      EXPECT_EQ(list.Blocks()[b].size(), Events::kBlock) << "block " << b;
    }
    size_t inBlocks = 0;
    for (const std::vector<Event>& b : list.Blocks()) inBlocks += b.size();
    EXPECT_EQ(inBlocks, row.n);

    int64_t want = 0;
    for (const Event& e : list) {
      ASSERT_EQ(e.Line, want);
      ASSERT_EQ(list[static_cast<size_t>(want)].Offset, want * 10);
      ++want;
    }
    EXPECT_EQ(want, static_cast<int64_t>(row.n));
  }
}

TEST(EventsTest, MoveHandsTheBlocksOnAndLeavesAnEmptyList) {
  Events a = listOf(Events::kBlock + 3);
  const Event* first = &a[0];
  const Event* last = &a[Events::kBlock + 2];
  Events b = std::move(a);
  // The records themselves did not move.
  EXPECT_EQ(&b[0], first);
  EXPECT_EQ(&b[Events::kBlock + 2], last);
  EXPECT_EQ(b.size(), Events::kBlock + 3);

  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): reused on purpose
  EXPECT_TRUE(a.Blocks().empty());
  a.push_back(numbered(42));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Line, 42);

  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.begin(), b.end());
}

TEST(EventsTest, ViewReadsFlatAndBlockedListsAlike) {
  const size_t n = Events::kBlock + 5;
  const Events blocked = listOf(n);
  std::vector<Event> flat;
  for (const Event& e : blocked) flat.push_back(e);

  const EventsView views[] = {EventsView(blocked), EventsView(flat),
                              EventsView(std::span<const Event>(flat))};
  for (const EventsView& v : views) {
    ASSERT_EQ(v.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i].Line, static_cast<int64_t>(i));
  }
  EXPECT_TRUE(EventsView().empty());
}

}  // namespace
}  // namespace qv::event
