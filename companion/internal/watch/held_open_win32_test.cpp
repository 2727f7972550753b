// The watcher on Windows reads a log that another process holds open for
// appending, with the game's own sharing (read and write, no delete).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/format.h"
#include "companion/internal/watch/watch.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/testkit/testkit.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

TEST(HeldOpenTest, EveryByteTheGameAppendsArrivesWhileItHoldsTheFile) {
  auto made = testing::MakeTestDir("held-");
  ASSERT_TRUE(made) << made.error().Message();
  const std::string logs = *made + "\\Logs";
  ASSERT_FALSE(platform::MakeDir(logs, 0700));
  const std::string log = logs + "\\WoWCombatLog.txt";
  auto writer = testing::HelperProgram("gamewriter", "qv-game-writer.exe");
  ASSERT_TRUE(writer) << writer.error().Message();

  Watcher w({.Dir = logs, .NewReportIdle = 30min, .CompleteIdle = 15min, .ReadChunk = 4096});
  base::Time now = base::Time::FromUnix(1'700'000'000);
  ASSERT_TRUE(w.Poll(now).Events.empty());  // no log yet: it is read from its start
  constexpr int kLines = 100;
  ASSERT_FALSE(platform::StartDetached(*writer, {log, std::to_string(kLines), "20"}, *made));

  std::string want;
  for (int i = 0; i < kLines; i++) want += base::Sprintf("line %04d\n", i);
  std::string got;
  bool sawItHeld = false;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (got.size() < want.size() && std::chrono::steady_clock::now() < until) {
    now = now.Add(1s);
    Polled p = w.Poll(now);
    ASSERT_FALSE(p.Err) << p.Err.Message();
    for (const Event& e : p.Events) {
      if (e.Kind == KindClose) ADD_FAILURE() << "closed at " << e.Offset;
      if (e.Kind == KindData) {
        ASSERT_EQ(e.Offset, static_cast<int64_t>(got.size()));
        got += e.Data;
      }
    }
    if (!got.empty() && got.size() < want.size() / 2 && !sawItHeld) {
      // The game's sharing refuses a delete while it writes.
      base::Error err = platform::SystemFileSystem().Remove(log);
      EXPECT_TRUE(platform::HeldOpenByAnotherProcess(err)) << err.Message();
      sawItHeld = true;
    }
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(sawItHeld);
  std::this_thread::sleep_for(200ms);  // the writer has closed the file
  testing::RemoveTestDir(*made);
}

}  // namespace
}  // namespace qv::watch
