// One log, one report: capture and drain run in many orders, with kills
// between their steps and lost or failed answers, against the fake site.
// At the end each log is one complete report on the site, there is no
// report without data, and the local counts equal the site's.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "companion/internal/pipeline/pipeline.h"
#include "testing/capturerig/capturerig.h"
#include "testing/fakesite/fakesite.h"

namespace qv::pipeline {
namespace {

using capturerig::Home;
using capturerig::Rig;
using fakesite::Route;
using namespace std::chrono_literals;

const base::Time t0 = base::Time::FromCivil(2025, 3, 4, 19, 30, 0, 0, 0);

// One step of a schedule:
//   'c' the game writes the next piece of its logs (a log's first piece
//       makes its file) and the capture polls four times;
//   'p' the capture polls once more;
//   'd' the drain runs until the queue is empty or a send fails;
//   'k' the program is killed (nothing saved) and started again;
//   'r' 'f' the site's next answer to a raw chunk / a fight is a 503;
//   'R' 'F' 'C' the site stores the next raw chunk / fight / completion
//       and its answer is lost (a 503 in its place).
// The schedule ends with the logs complete: polls until everything is read,
// the quiet close, and drains until the queue is empty.
class Interleave : public ::testing::Test {
 protected:
  static constexpr size_t kPieces = 4;  // pieces a log is written in

  void SetUp() override {
    for (int i = 0; i < 3; i++) {
      logs_.push_back(capturerig::RaidLines(500'000, 21 + i));
      const std::string& log = logs_.back();
      std::array<size_t, kPieces + 1> cuts{};
      for (size_t p = 1; p < kPieces; p++) cuts[p] = log.rfind('\n', log.size() * p / kPieces) + 1;
      cuts[kPieces] = log.size();
      cuts_.push_back(cuts);
    }
  }

  capturerig::RigOptions options() {
    capturerig::RigOptions o;
    o.SiteURL = site_->URL();
    // Several chunks a log, each longer than a few polls read: a new
    // report goes a while with nothing queued, as with the 4 MiB chunks.
    o.RawChunk = 96 << 10;
    o.ReadChunk = 24 << 10;
    o.Retry = {.MaxAttempts = 1};  // a failed answer ends the drain at once
    o.Now = [this] { return now_; };
    return o;
  }

  std::string logName(size_t i) { return "WoWCombatLog-0304" + std::to_string(10 + i) + ".txt"; }

  // Runs `schedule` over the first `n` logs against a new site.
  void run(const std::string& schedule, size_t n) {
    SCOPED_TRACE("schedule " + schedule);
    site_ = std::make_unique<fakesite::Server>();
    Home home;
    now_ = t0;
    auto rig = std::make_unique<Rig>(home, options());
    ASSERT_TRUE(rig->pipeline()) << rig->startErr().Message();
    // The companion runs before the game writes: every log is read whole.
    ASSERT_FALSE(rig->pipeline()->Tick(now_));
    size_t piece = 0;
    auto poll = [&] {
      now_ = now_.Add(1s);
      (void)rig->pipeline()->Tick(now_);
    };
    auto write = [&] {
      if (piece >= n * kPieces) return;
      size_t log = piece / kPieces, part = piece % kPieces;
      size_t from = cuts_[log][part], to = cuts_[log][part + 1];
      // Written in the second of the poll that follows.
      home.Append(logName(log), std::string_view(logs_[log]).substr(from, to - from), now_.Add(1s));
      piece++;
    };
    for (char step : schedule) {
      switch (step) {
        case 'c':
          write();
          for (int i = 0; i < 4; i++) poll();
          break;
        case 'p':
          poll();
          break;
        case 'd':
          (void)rig->pipeline()->Drain(base::Context());
          break;
        case 'k':
          rig.reset();
          rig = std::make_unique<Rig>(home, options());
          ASSERT_TRUE(rig->pipeline()) << rig->startErr().Message();
          break;
        case 'r':
          site_->Script(Route::kRaw, {{.Status = 503}});
          break;
        case 'f':
          site_->Script(Route::kFight, {{.Status = 503}});
          break;
        case 'R':
          site_->Script(Route::kRaw, {{.Lost = true}});
          break;
        case 'F':
          site_->Script(Route::kFight, {{.Lost = true}});
          break;
        case 'C':
          site_->Script(Route::kComplete, {{.Lost = true}});
          break;
        default:
          FAIL() << "unknown step " << step;
      }
    }
    // The rest of the night, then the last report's quiet close.
    while (piece < n * kPieces) {
      write();
      poll();
    }
    // Enough polls to read every log that is left (a resumed report's
    // replay moves no offset, so a poll that reads nothing new is no end).
    now_ = now_.Add(1s);
    for (int i = 0; i < 100; i++) ASSERT_FALSE(rig->pipeline()->Tick(now_));
    now_ = now_.Add(20min);
    for (int i = 0; i < 3; i++) ASSERT_FALSE(rig->pipeline()->Tick(now_));
    for (int i = 0; i < 20 && *rig->queue().Len() > 0; i++) {
      (void)rig->pipeline()->Drain(base::Context());
    }
    ASSERT_EQ(*rig->queue().Len(), 0);
    ASSERT_FALSE(rig->pipeline()->OpenReport());
    check(home, n);
  }

  void check(Home& home, size_t n) {
    // Every report on the site holds data, and each log's bytes are one
    // report's, whole.
    std::vector<std::string> ids = site_->ReportIDs();
    EXPECT_EQ(ids.size(), n) << "reports on the site";
    std::map<size_t, std::string> byLog;
    for (const std::string& id : ids) {
      std::optional<fakesite::Report> r = site_->GetReport(id);
      EXPECT_TRUE(!r->Raw.empty() || !r->Fights.empty() || r->Completion)
          << "report " << id << " holds nothing";
      for (size_t i = 0; i < n; i++) {
        if (r->Raw == logs_[i]) {
          EXPECT_FALSE(byLog.count(i)) << "log " << i << " is two reports";
          byLog[i] = id;
        }
      }
      EXPECT_TRUE(r->Completion) << "report " << id << " was not completed";
    }
    EXPECT_EQ(byLog.size(), n) << "logs uploaded whole";

    // The local states: one per log, done, and counting what the site holds.
    base::Result<std::vector<state::Report>> states = state::List(home.State());
    ASSERT_TRUE(states);
    EXPECT_EQ(states->size(), n);
    for (const state::Report& r : *states) {
      SCOPED_TRACE(r.Key);
      EXPECT_TRUE(r.Closed);
      EXPECT_TRUE(r.Done);
      std::optional<fakesite::Report> got = site_->GetReport(r.ReportID);
      ASSERT_TRUE(got) << "no site report " << r.ReportID;
      int64_t held = static_cast<int64_t>(got->Fights.size());
      EXPECT_GT(held, 0);
      EXPECT_EQ(r.Fights, held) << "fights";
      EXPECT_EQ(r.Uploaded, held) << "uploaded";
    }
  }

  std::unique_ptr<fakesite::Server> site_;
  base::Time now_ = t0;
  std::vector<std::string> logs_;
  std::vector<std::array<size_t, kPieces + 1>> cuts_;  // where each log's pieces begin
};

// Orders named after what they once broke.
TEST_F(Interleave, OrdersThatMatter) {
  struct Row {
    const char* name;
    const char* schedule;
    size_t logs;
  } rows[] = {
      // A log is four pieces; the sixth piece begins the second log, whose
      // first polls queue nothing. The drain creates the new report, then
      // sends the old one's completion before the capture polls again.
      {"the new report created before the old one's completion is sent", "ccccccdcd", 2},
      {"a new log while the old report's items wait", "ccccccdd", 3},
      {"killed right after the drain created a report", "ccccccdkcdkcdk", 2},
      {"a fight's answer lost, then killed", "ccFdkccccdkd", 2},
      {"a completion's answer lost across a new log", "ccccccCdcdkdcd", 3},
      {"killed while a log was being caught up with", "ccccckpdkccpkd", 2},
      {"a failed raw chunk holds the head across reports", "ccccccrdccrdkcdd", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run(row.schedule, row.logs);
  }
}

// Seeded random schedules over two and three logs: between capture steps
// any mix of polls, drains, kills and failed or lost answers.
TEST_F(Interleave, RandomSchedules) {
  const char steps[] = "ppddddkkrfRFC";
  for (uint64_t seed = 1; seed <= 24; seed++) {
    std::mt19937_64 rng(seed);
    size_t logs = seed % 3 == 0 ? 3 : 2;
    std::string schedule;
    for (size_t c = 0; c < logs * kPieces; c++) {
      schedule += 'c';
      for (int extra = static_cast<int>(rng() % 4); extra > 0; extra--) {
        schedule += steps[rng() % (sizeof(steps) - 1)];
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    run(schedule, logs);
  }
}

}  // namespace
}  // namespace qv::pipeline
