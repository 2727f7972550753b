/*
 * Checks that stopping a task group ends its context, waits for running tasks and refuses later
 * ones.
 */
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace qv::base {
namespace {

TEST(TaskGroup, StopEndsTheContextAndWaitsForEveryTask) {
  TaskGroup tasks;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.Go([&] {
      (void)tasks.Context().Wait(std::chrono::hours(1));  // until Stop
      // This pause outlasts the end of the wait, so a Stop that returned early would likely leave
      // the count below 3.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ended;
    }));
  }
  // Finished tasks are joined by the next Go.
  ASSERT_TRUE(tasks.Go([] {}));
  ASSERT_TRUE(tasks.Go([] {}));
  tasks.Stop();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(tasks.Context().Done());
  bool ran = false;
  EXPECT_FALSE(tasks.Go([&] { ran = true; }));
  tasks.Stop();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qv::base
