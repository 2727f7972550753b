// The session with its second stage against the same session on one
// thread: every event, fight, health record and saved state the same,
// whatever the pieces, and the task ended by Close or by the session going.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "logs/engine/session/fixture_test.h"
#include "logs/engine/session/session.h"
#include "testing/logwriter/logwriter.h"
#include "testing/reallogs/reallogs.h"
#include "testing/sessionrun/sessionrun.h"

namespace qv::session {
namespace {

using testlog::CompanionOptions;
using testlog::Log;

// Tasks of the second stage, counted as they start and end.
class Stages {
 public:
  ~Stages() { tasks_.Stop(); }
  Options With(Options opt) {
    opt.Go = [this](std::function<void()> task) {
      return tasks_.Go([this, task = std::move(task)] {
        change(+1);
        task();
        change(-1);
      });
    };
    return opt;
  }
  int Started() {
    std::lock_guard<std::mutex> lock(mu_);
    return started_;
  }
  // Whether every task started has ended, waiting a while for it.
  bool AllEnded() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return running_ == 0; });
  }

 private:
  void change(int by) {
    std::lock_guard<std::mutex> lock(mu_);
    if (by > 0) started_++;
    running_ += by;
    changed_.notify_all();
  }
  base::TaskGroup tasks_;
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  int running_ = 0;
};

// `n` lines of a log without a header.
std::string headerless(int n) {
  Log log;
  for (int i = 0; i < n; ++i) log.Aura().Wait(10);
  return log.Text();
}

// Logs that cross every place where decoding depends on what came before:
// the layout settled by a header, by inference and again by a header of
// another version, restarts inside fights, a handed-in layout, bad lines.
struct Case {
  std::string name;
  std::string log;
  Options opt = CompanionOptions();
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"raid night", logwriter::RaidNight({.Seed = 7, .Bytes = 3 << 20})});
  {
    Log log;
    log.Raw("not a combat log line").Pull(3).Encounter(4).Header().Pull(2).Hit();
    log.Header().Encounter(3).Raw("7/28 20:09:00.000  SWING_DAMAGE,1,2").Pull(2);
    c.push_back({"restarts inside fights", log.Text()});
  }
  c.push_back({"inferred, then a header of another version",
               headerless(2100) + Log().Encounter(3).Header(20).Pull(3).Text() + headerless(50)});
  {
    Case handed{"a handed-in layout, then its header",
                Log().Start().Pull(3).Header().Pull(4).Text()};
    handed.opt.Layout = layout::RetailV22();
    c.push_back(handed);
  }
  std::string why;
  if (const std::string dir = reallogs::Dir(&why); !dir.empty()) {
    for (const auto& path : reallogs::Files(dir)) {
      c.push_back({path.filename().string(), reallogs::Read(path)});
    }
  }
  return c;
}

TEST(StagesTest, TwoStagesGiveWhatOneThreadGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<sessionrun::Piece> pieces = sessionrun::RandomPieces(c.log.size(), 4);
    const std::string want = sessionrun::Pieces(c.log, c.opt, pieces).Text();
    Stages stages;
    EXPECT_EQ(sessionrun::Pieces(c.log, stages.With(c.opt), pieces).Text(), want);
    EXPECT_EQ(stages.Started(), 1);
    // As the replay runs it: no list, whole chunks.
    Options listless = c.opt;
    listless.ListEvents = false;
    const sessionrun::Transcript one = sessionrun::Whole(c.log, listless);
    const sessionrun::Transcript two = sessionrun::Whole(c.log, stages.With(listless));
    EXPECT_EQ(two.FightText(), one.FightText());
    EXPECT_EQ(two.Health, one.Health);
    EXPECT_TRUE(stages.AllEnded());
  }
}

// A Go that refuses leaves every stage on the caller's thread.
TEST(StagesTest, AGoThatRefusesRunsOnOneThread) {
  const std::string log = logwriter::RaidNight({.Seed = 2, .Bytes = 1 << 20});
  Options refused = CompanionOptions();
  int asked = 0;
  refused.Go = [&](std::function<void()>) {
    asked++;
    return false;
  };
  EXPECT_EQ(sessionrun::Whole(log, refused).Text(),
            sessionrun::Whole(log, CompanionOptions()).Text());
  EXPECT_EQ(asked, 1);
}

// Fed the same pieces, the two give the same state, health, snapshot and
// quiet close between any two calls, however the batches fall; a state
// taken from the two-stage session and restored with two stages goes on
// as the one-stage session does.
TEST(StagesTest, StatesBetweenCallsAreTheSame) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Stages stages;
    Session one = New(c.opt);
    Session two = New(stages.With(c.opt));
    sessionrun::Transcript a, b;
    const std::vector<sessionrun::Piece> pieces = sessionrun::RandomPieces(c.log.size(), 9);
    bool restored = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const sessionrun::Piece& p = pieces[i];
      const std::string_view bytes = std::string_view(c.log).substr(p.Begin, p.End - p.Begin);
      base::Result<Output> x = one.Feed(bytes, p.Begin);
      base::Result<Output> y = two.Feed(bytes, p.Begin);
      ASSERT_EQ(x.has_value(), y.has_value());
      if (x) a.Add(*x), b.Add(*y);
      base::Result<std::string> sx = one.State();
      base::Result<std::string> sy = two.State();
      ASSERT_EQ(sx.has_value(), sy.has_value()) << "piece " << i;
      if (sx) {
        ASSERT_EQ(*sx, *sy) << "piece " << i;
      } else {
        ASSERT_EQ(sx.error().Message(), sy.error().Message());
      }
      ASSERT_EQ(ToJSON(one.Health()), ToJSON(two.Health())) << "piece " << i;
      if (i % 5 == 2) {
        auto kx = one.Snapshot();
        auto ky = two.Snapshot();
        ASSERT_EQ(kx.has_value(), ky.has_value());
        if (kx) {
          EXPECT_EQ(summary::ToJSON(kx->second), summary::ToJSON(ky->second));
        }
        a.Add(one.Quiet(kQuietClose));
        b.Add(two.Quiet(kQuietClose));
      }
      if (!restored && sy && i >= pieces.size() / 2) {
        base::Result<Session> back = Restore(*sy, stages.With(c.opt));
        ASSERT_TRUE(back.has_value()) << back.error().Message();
        base::Result<Session> again = Restore(*sx, c.opt);
        ASSERT_TRUE(again.has_value());
        two = std::move(*back);
        one = std::move(*again);
        restored = true;
        // From the replay offset up to where the pieces stand.
        const int64_t from = *ReplayOffset(*sy);
        const std::string_view rest = std::string_view(c.log).substr(from, p.End - from);
        base::Result<Output> rx = one.Feed(rest, from);
        base::Result<Output> ry = two.Feed(rest, from);
        ASSERT_TRUE(rx && ry);
        a.Add(*rx), b.Add(*ry);
      }
    }
    base::Result<Output> x = one.Close();
    base::Result<Output> y = two.Close();
    ASSERT_TRUE(x && y);
    a.Add(*x), b.Add(*y);
    EXPECT_EQ(b.Text(), a.Text());
    EXPECT_EQ(ToJSON(two.Health()), ToJSON(one.Health()));
  }
}

// Close ends the task, and so does a session dropped in the middle of a
// fight, with batches still queued.
TEST(StagesTest, TheTaskEndsWithTheSession) {
  const std::string log = logwriter::RaidNight({.Seed = 3, .Bytes = 2 << 20});
  Stages stages;
  {
    Session s = New(stages.With(CompanionOptions()));
    ASSERT_TRUE(s.Feed(log, 0).has_value());
    ASSERT_TRUE(s.Close().has_value());
    EXPECT_TRUE(stages.AllEnded());
    EXPECT_GT(s.Health().Lines, 0);
  }
  for (size_t cut : {size_t{5000}, log.size() / 2}) {
    SCOPED_TRACE(cut);
    Session s = New(stages.With(CompanionOptions()));
    ASSERT_TRUE(s.Feed(std::string_view(log).substr(0, cut), 0).has_value());
    s = New(CompanionOptions());  // the first one goes
    EXPECT_TRUE(stages.AllEnded());
  }
  EXPECT_EQ(stages.Started(), 3);
}

}  // namespace
}  // namespace qv::session
