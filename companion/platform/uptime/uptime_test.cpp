#include "companion/platform/uptime/uptime.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::platform {
namespace {

TEST(UptimeTest, MovesForwardWithTime) {
  base::Duration a = SinceBoot();
  EXPECT_GT(a, base::Duration::zero());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  base::Duration b = SinceBoot();
  // Millisecond ticks on Windows can fall short of the sleep by a tick.
  EXPECT_GE(b - a, std::chrono::milliseconds(40));
}

}  // namespace
}  // namespace qv::platform
