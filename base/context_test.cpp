/*
 * Checks how contexts end: by cancel, by deadline, or through a parent. The tests build small
 * parent and child chains, end one node and look at the others. The waits of one hour are upper
 * bounds only; a passing run returns from them within milliseconds, while a lost wake-up would
 * show as a hang.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelEndsTheContextAndItsChildrenButNotItsParent) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = Context::WithCancel(child);
  EXPECT_FALSE(grandchild.Err());

  cancelChild();
  EXPECT_TRUE(child.Err().Is(ErrCanceled));
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled));
  EXPECT_FALSE(parent.Err());
  EXPECT_EQ(child.Err().Message(), "context canceled");

  // A child made from an ended parent starts ended.
  auto [late, cancelLate] = Context::WithCancel(child);
  EXPECT_TRUE(late.Done());
  cancelParent();
  cancelGrandchild();
  cancelLate();
}

TEST(ContextTest, DeadlineEndsWithDeadlineExceededAndChildrenInherit) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, cancelChild] = Context::WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  EXPECT_TRUE(child.Wait(1h).Is(ErrDeadlineExceeded));
  // This call also records the deadline in `ctx` itself, so the cancel that follows finds an error
  // already set.
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  cancel();  // too late: the reason stays
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  cancelChild();
}

TEST(ContextTest, WaitReturnsEarlyOnCancelAndEmptyWhenTheTimePasses) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx.Wait(1ms));
  // The thread gets its own copy of the cancel function, which shares the same weak link to the
  // node.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  // The result holds whether the cancel comes during the wait or before it, since `Wait` looks at
  // the error before it blocks.
  EXPECT_TRUE(ctx.Wait(1h).Is(ErrCanceled));
  t.join();
  EXPECT_FALSE(Context::Background().Err());
  EXPECT_FALSE(Context::Background().Deadline().has_value());
}

}  // namespace
}  // namespace qv::base
