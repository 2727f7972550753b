/*
 * Checks each way a context ends: by Cancel, with its parent and, outside Windows, on a real
 * signal sent to this process.
 */
#include "companion/platform/signals/signals.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace qv::platform {
namespace {

TEST(SignalContext, EndsOnCancelAndWithItsParent) {
  {
    SignalContext run(base::Context::Background());
    EXPECT_FALSE(run.Context().Done());
    run.Cancel();
    EXPECT_TRUE(run.Context().Err().Is(base::ErrCanceled));
  }
  auto [parent, cancel] = base::Context::WithCancel(base::Context::Background());
  SignalContext run(parent);
  cancel();
  EXPECT_TRUE(run.Context().Done());
}

#ifndef _WIN32
TEST(SignalContext, EndsOnATerminationRequestWithoutEndingTheProcess) {
  // Without the block, SIGTERM's default action would end the test program.
  PrepareSignals();
  SignalContext run(base::Context::Background());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  // The watcher's thread takes the signal, so the context may end a moment after kill returns.
  EXPECT_TRUE(run.Context().Wait(std::chrono::seconds(10)).Is(base::ErrCanceled));
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);  // a later one is taken too, harmlessly
}
#endif

}  // namespace
}  // namespace qv::platform
