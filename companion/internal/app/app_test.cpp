// The service's construction, main loop, sign-out and pairing, over a
// temporary data folder, the fake site, the fake credential store and
// fakes of the pipeline, the addon exchange and the updaters.
#include "companion/internal/app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/format.h"
#include "companion/internal/state/state.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/ui/copytext.h"
#include "testing/appfakes/harness.h"

namespace qv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Gives the error the site client would return for an answer with this HTTP status, so the fakes
// can hand the service a refusal without any request being made. The tests below use it with 401
// and 403.
base::Error refusal(int status) {
  return client::Error{.Status = status, .Message = "refused"}.ToError();
}

TEST(AppNew, FreshStartBuildsEveryPartInOrder) {
  Harness h;
  h.cfg.AccountLabel = "";
  h.Start();
  App& a = *h.svc;
  // The per-run token: 24 random bytes as unpadded base64url.
  EXPECT_EQ(a.token().size(), 32u);
  // The alphabet is the URL-safe one, with '-' and '_' in place of '+' and '/'. The 24 bytes are
  // 192 bits, which at 6 bits a character give exactly 32 characters, so no padding character can
  // appear.
  EXPECT_EQ(a.token().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // No install: the watch looks at Home, which holds no log.
  EXPECT_EQ(a.watchingForTest(), h.dirs.Home);
  EXPECT_EQ(h.fakes.pipe->opts.StateDir, h.dirs.State);
  EXPECT_EQ(h.fakes.pipe->opts.Queue != nullptr, true);
  EXPECT_EQ(h.fakes.sync->opts.StateDir, h.dirs.State);
  EXPECT_EQ(h.fakes.updater->opts.Dir, h.dirs.Update);
  EXPECT_EQ(h.fakes.addons->opts.Dir, platform::JoinPath(h.dirs.Update, "addons"));
  // The first run ever: the version is noted, nothing says "just updated".
  EXPECT_EQ(readFile(h.dirs.Home + "/last-version"), std::string(Version()) + "\n");
  EXPECT_TRUE(a.Snapshot().UpdatedTo.empty());
  EXPECT_FALSE(a.Snapshot().Paired);
  // The parts' callbacks are the service's.
  EXPECT_TRUE(h.fakes.addons->opts.Enabled());
  EXPECT_TRUE(h.fakes.addons->opts.Installs().empty());
  EXPECT_TRUE(h.fakes.sync->opts.Paths().empty());
}

TEST(AppNew, AddonUpdaterTakesTheSelfUpdatersKeyFeedAndClient) {
  Harness h;
  // This test calls App::New itself instead of h.Start(), because it changes the options first; so
  // it has to write the settings file on its own.
  ASSERT_FALSE(config::Save(h.dirs.ConfigFile(), h.cfg));
  Options o = h.options();
  o.Updater.PublicKey = "RWQ-updater-key";
  o.Updater.FeedBase = "https://feed.example/dl";
  auto made = App::New(std::move(o));
  ASSERT_TRUE(made.has_value());
  // The key and the feed were set on o.Updater alone. Finding them in the addon updater's options
  // shows that New carries them over, so both updaters check against one key and one feed.
  EXPECT_EQ(h.fakes.addons->opts.PublicKey, "RWQ-updater-key");
  EXPECT_EQ(h.fakes.addons->opts.FeedBase, "https://feed.example/dl");
  EXPECT_EQ(h.fakes.addons->opts.Now().Unix(), h.Now().Unix());
}

TEST(AppNew, FailsWithoutASiteBaseURLOrWhenAPartIsNotBuilt) {
  Harness h;
  ASSERT_FALSE(config::Save(h.dirs.ConfigFile(), h.cfg));
  Options o = h.options();
  config::Config bad = h.cfg;
  bad.APIBaseURL = "";
  // The store is made with the empty address while the file below it still holds the good one. The
  // error therefore comes from the settings the store holds, not from reading the file again.
  o.Settings = std::make_shared<config::Store>(h.dirs.ConfigFile(), bad);
  auto made = App::New(std::move(o));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Message(), "client: base URL is empty");

  Options o2 = h.options();
  // This factory returns a bare pointer, with no Result around it, so null is the only way it can
  // report a failure. New has to check for it, or the main loop would later call through a null
  // part.
  o2.Parts.NewUpdater = [](updater::Options) { return std::shared_ptr<updater::Poller>(); };
  auto none = App::New(std::move(o2));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "app: a part of the service could not be built");
}

TEST(AppPrune, KeepsDoneReportsOfExactly180DaysAndEveryOpenOne) {
  Harness h;
  base::Time now = h.Now();
  // The exact boundary. A done report started at this very instant is kept and one started a
  // nanosecond earlier is forgotten, so only reports strictly older than the retention go.
  base::Time edge = now.Add(-kRetention);
  struct Row {
    std::string key;
    base::Time started;
    bool done;
    bool kept;
  } rows[] = {
      {"20260622-110000-aaaaaaaa", edge, true, true},
      {"20260622-105959-bbbbbbbb", edge.Add(-std::chrono::nanoseconds(1)), true, false},
      {"20240101-000000-cccccccc", base::Time::FromCivil(2024, 1, 1, 0, 0, 0, 0), false, true},
      {"20260101-000000-dddddddd", base::Time::FromCivil(2026, 1, 1, 0, 0, 0, 0), true, false},
  };
  for (const Row& r : rows) {
    // The reports are saved before the service starts, and no step is run afterwards, so what is
    // gone at the checks was pruned during the start itself.
    ASSERT_FALSE(state::Save(h.dirs.State, {.Key = r.key, .StartedAt = r.started, .Done = r.done}));
  }
  h.Start();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(state::Load(h.dirs.State, r.key).has_value(), r.kept);
  }
  EXPECT_EQ(h.CountLogs("forgot reports older than the retention"), 1);
  bool found = false;
  for (const std::string& l : h.Logs()) {
    // Two of the four rows go: the one a nanosecond past the edge and the one of January 2026. The
    // report of 2024 is far older, but it is not done and so stays. The retention of 180 days
    // prints as 180 * 24 = 4320 hours.
    found = found || l.find("\"reports\":2,\"retention\":\"4320h0m0s\"") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(AppWatch, MovesOnlyToALogAtLeastOneSecondNewer) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  std::string b = makeInstall(h.root, "b");
  h.detected = {a, b};
  base::Time t0 = base::Time::FromUnix(1'760'000'000);
  writeFile(a + "/Logs/WoWCombatLog.txt", "x");
  writeFile(b + "/Logs/WoWCombatLog.txt", "x");
  // The write times are set by hand, since two files written one after the other could differ by
  // chance and the tie below would not be a tie.
  touch(a + "/Logs/WoWCombatLog.txt", t0);
  touch(b + "/Logs/WoWCombatLog.txt", t0);
  h.Start();
  // A tie: the earlier install in the list wins.
  EXPECT_EQ(h.svc->watchingForTest(), platform::JoinPath(a, "Logs"));

  // 900 ms is newer, but below the one-second margin, so the watch stays on the first folder.
  // Further down a lead of exactly one second is enough.
  touch(b + "/Logs/WoWCombatLog.txt", t0.Add(std::chrono::milliseconds(900)));
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.svc->watchingForTest(), platform::JoinPath(a, "Logs"));

  // The pipeline declines while a report is open: the watch waits.
  touch(b + "/Logs/WoWCombatLog.txt", t0.Add(std::chrono::seconds(1)));
  h.fakes.pipe->acceptWatch = false;
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.svc->watchingForTest(), platform::JoinPath(a, "Logs"));
  EXPECT_TRUE(h.svc->Snapshot().WatchPending);

  h.fakes.pipe->acceptWatch = true;
  // Nothing has to ask for the move again: each step compares the folders anew, so the declined
  // move is made by the first step after the pipeline accepts.
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.svc->watchingForTest(), platform::JoinPath(b, "Logs"));
  EXPECT_FALSE(h.svc->Snapshot().WatchPending);
  // One line for the whole test shows that the declined attempt was not logged as a move.
  EXPECT_EQ(h.CountLogs("the tail moved to a new game folder"), 1);
}

TEST(AppWatch, TheWatcherReadsAMiBAPollAndCutsReportsAfterTheServicesQuietTimes) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  h.detected = {a};
  const std::string log = a + "/Logs/WoWCombatLog.txt";
  writeFile(log, "before the start\n");
  h.Start();
  // The pipeline is a fake, but it was handed the watcher the service built with its own limits.
  // Polling that watcher directly, with times chosen here, tests those limits without waiting for
  // them.
  std::shared_ptr<watch::Watcher> w = h.fakes.pipe->watcher;
  ASSERT_TRUE(w);
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next poll looks.
  auto append = [&](size_t n) { std::ofstream(log, std::ios::app) << std::string(n, 'x'); };
  // The kinds of one poll's events, and the sizes of the data read.
  auto poll = [&](base::Time at) {
    watch::Polled p = w->Poll(at);
    EXPECT_FALSE(p.Err) << p.Err.Message();
    std::string kinds;
    for (const watch::Event& e : p.Events) {
      kinds += e.Kind == watch::KindOpen    ? "open "
               : e.Kind == watch::KindClose ? "close "
                                            : std::to_string(e.Data.size()) + " ";
    }
    return kinds;
  };
  using std::chrono::minutes;
  using std::chrono::seconds;
  const base::Time t = base::Time::FromUnix(1'800'000'000);
  EXPECT_EQ(poll(t), "");  // starts at the end of the log
  // Three MiB and five bytes: three polls read 1048576 bytes each and a fourth reads the remaining
  // 5. Only the first of them also opens the report.
  append((3 << 20) + 5);
  EXPECT_EQ(poll(t.Add(seconds(1))), "open 1048576 ");
  EXPECT_EQ(poll(t.Add(seconds(2))), "1048576 ");
  EXPECT_EQ(poll(t.Add(seconds(3))), "1048576 ");
  EXPECT_EQ(poll(t.Add(seconds(4))), "5 ");
  // Fifteen quiet minutes complete the report.
  EXPECT_EQ(poll(t.Add(seconds(4) + minutes(15) - seconds(1))), "");
  // The quiet time runs from the last data read, at 4 seconds, not from the opening of the report.
  // The close is due at 4 + 900 = 904 seconds; the poll at 903 seconds still gives nothing.
  EXPECT_EQ(poll(t.Add(seconds(4) + minutes(15))), "close ");

  // Data after thirty quiet minutes, not before, begins a new report.
  const base::Time u = t.Add(minutes(60));
  // The earlier report is already closed here, so this byte opens a new one without another close
  // before it.
  append(1);
  EXPECT_EQ(poll(u), "open 1 ");
  append(1);
  // No poll came between the two appends, so the fifteen-minute close never had its chance. The
  // data is exactly thirty minutes after the last, which still counts as the same report.
  EXPECT_EQ(poll(u.Add(minutes(30))), "1 ");
  append(1);
  // The last data was read at 30 minutes, so this poll comes thirty minutes and one second later,
  // past the limit. One poll then both ends the old report and begins the next, with the close
  // first so that the byte falls into the new report.
  EXPECT_EQ(poll(u.Add(minutes(60) + seconds(1))), "close open 1 ");
}

TEST(AppInstalls, StoredFoldersComeFirstOnceAndOtherFlavorsAreDropped) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  std::string retail = h.root + "/r/_retail_";
  // The WTF folder makes this look like a real install, so it is turned down for its flavor and
  // not as an unreadable folder, which has a log line of its own.
  std::filesystem::create_directories(retail + "/WTF");
  h.detected = {a, makeInstall(h.root, "b")};
  // Three stored folders and two detected ones end as two installs: the retail folder is dropped,
  // "gone" does not exist, and "a", both stored and detected, is listed once in its stored place
  // ahead of "b".
  h.cfg.WoWPaths = {retail, a, h.root + "/gone"};
  h.Start();
  EXPECT_THAT(h.svc->installPaths(), ElementsAre(a, h.root + "/b/_forever_"));
  EXPECT_EQ(h.CountLogs("dropped a stored game folder that is not a Forever variant"), 1);
  EXPECT_EQ(h.CountLogs("a configured game folder is not readable"), 1);
  auto snap = h.svc->Snapshot();
  ASSERT_EQ(snap.Installs.size(), 2u);
  // A folder that is stored in the settings counts as added even when the search finds it too.
  EXPECT_TRUE(snap.Installs[0].Added);
  EXPECT_FALSE(snap.Installs[1].Added);
}

TEST(AppStep, UploadsOnlyWhilePairedAndRunsCaptureAlways) {
  Harness h;
  h.site.AddClaimCode("ABCD", {});
  h.Start();
  // Not paired yet: the capture step runs, and of the upload step only the refused heartbeat and
  // the live snapshot. The drain and all that follows it need a paired device.
  h.svc->Step(base::Context(), h.Now());
  EXPECT_THAT(h.fakes.pipe->Calls(), ElementsAre("Tick", "HeartbeatRefused", "Live"));
  EXPECT_EQ(h.fakes.sync->polls, 0);
  EXPECT_EQ(h.fakes.updater->polls, 0);

  ASSERT_FALSE(h.svc->Pair(base::Context(), "ABCD"));
  h.fakes.pipe->ClearCalls();
  h.svc->Step(base::Context(), h.Now());
  EXPECT_THAT(h.fakes.pipe->Calls(), ElementsAre("Tick", "HeartbeatRefused", "Live", "Drain"));
  EXPECT_EQ(h.fakes.sync->polls, 1);
  EXPECT_EQ(h.fakes.updater->polls, 1);
  EXPECT_EQ(h.site.AddonsBodies().size(), 1u);
  // Within a minute, with the same token and nothing changed, the addons
  // are not reported again.
  h.svc->Step(base::Context(), h.Now().Add(std::chrono::seconds(30)));
  EXPECT_EQ(h.site.AddonsBodies().size(), 1u);
}

TEST(AppStep, LogsARecurringFailureOncePerText) {
  Harness h;
  h.Start();
  h.fakes.pipe->tickErr = base::Error::New("read x: broken");
  for (int i = 0; i < 3; ++i) h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("the tail failed"), 1);
  h.fakes.pipe->tickErr = base::Error::New("read x: other");
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("the tail failed"), 2);
  // A step without a failure clears what was remembered for this source. That is why the same text
  // as before is logged again below, bringing the count from 2 to 3.
  h.fakes.pipe->tickErr = {};
  h.svc->Step(base::Context(), h.Now());
  h.fakes.pipe->tickErr = base::Error::New("read x: other");
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("the tail failed"), 3);
}

TEST(AppStep, AFolderThatRefusesWritesForAMinuteIsLoggedOnce) {
  Harness h;
  h.Start();
  // A state folder that refuses every write (a file stands in its place):
  // each save tries a new temporary name, so each error names another file.
  const std::string refused = h.root + "/refused";
  writeFile(refused, "");
  auto save = [&](const std::string& dir, const std::string& key) {
    return base::Errorf("save the report state: %w", state::Save(dir, {.Key = key}));
  };
  std::set<std::string> texts;
  for (int second = 0; second < 60; ++second) {
    h.fakes.pipe->tickErr = save(refused, "20261219-120000-aaaaaaaa");
    texts.insert(h.fakes.pipe->tickErr.Message());
    // The clock moves on with each round, so the sixty failures span a minute of the service's
    // time and not a single instant.
    h.SetNow(h.Now().Add(std::chrono::seconds(1)));
    h.svc->Step(base::Context(), h.Now());
  }
  // Checks the test itself: if every save failed with the same words, the single log line expected
  // next would prove nothing about messages that differ only in their temporary file name.
  ASSERT_GT(texts.size(), 1u) << "every try should name a temporary file of its own";
  EXPECT_EQ(h.CountLogs("the tail failed"), 1);
  // Another cause is logged; so is the same one again after a success.
  h.fakes.pipe->tickErr = save(h.root + "/missing/state", "20261219-120000-aaaaaaaa");
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("the tail failed"), 2);
  h.fakes.pipe->tickErr = {};
  h.svc->Step(base::Context(), h.Now());
  h.fakes.pipe->tickErr = save(refused, "20261219-120000-aaaaaaaa");
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("the tail failed"), 3);
}

TEST(AppStep, A401SignsAConnectedDeviceOut) {
  Harness h;
  // A label is set here, unlike in the next test, and the refusal ends as a sign-out that still
  // names the account, so the window can say who has to sign in again.
  h.cfg.AccountLabel = "Tester#1234";
  h.PairDirectly();
  h.Start();
  h.fakes.pipe->drainErr = refusal(401);
  h.svc->Step(base::Context(), h.Now());
  auto snap = h.svc->Snapshot();
  EXPECT_FALSE(snap.Paired);
  ASSERT_TRUE(snap.SignedOut.has_value());
  EXPECT_EQ(snap.SignedOut->Reason, "revoked");
  EXPECT_EQ(snap.SignedOut->AccountLabel, "Tester#1234");
  EXPECT_EQ(snap.Headline.Key, "signed_out");
  // The refused token is erased from the store as well, so a restart would not try it again.
  EXPECT_EQ(*h.store->Token(), "");
  // The step ended at the drain: the addon exchange was not asked.
  EXPECT_EQ(h.fakes.sync->polls, 0);
  EXPECT_EQ(h.CountLogs("the site no longer accepts this device's sign-in; sign in again"), 1);
  // Signed out: the next step uploads nothing.
  h.fakes.pipe->ClearCalls();
  h.svc->Step(base::Context(), h.Now());
  EXPECT_THAT(h.fakes.pipe->Calls(), ElementsAre("Tick", "HeartbeatRefused", "Live"));
}

TEST(AppStep, ARefusedTokenOfAnEarlierInstallLeavesTheDeviceUnpaired) {
  Harness h;
  h.PairDirectly();
  h.Start();
  // A 403 counts as a refused token just as a 401 does. Here it arrives with the heartbeat, before
  // the drain is reached.
  h.fakes.pipe->refused = refusal(403);
  h.svc->Step(base::Context(), h.Now());
  auto snap = h.svc->Snapshot();
  EXPECT_FALSE(snap.Paired);
  EXPECT_FALSE(snap.SignedOut.has_value());
  EXPECT_EQ(snap.Headline.Key, "not_connected");
  EXPECT_EQ(
      h.CountLogs("a device token left by an earlier install was refused; starting as a first run"),
      1);
}

TEST(AppStep, ALate401ForAReplacedTokenChangesNothing) {
  Harness h;
  h.cfg.AccountLabel = "Old#1";
  h.PairDirectly("qvd_old");
  h.site.AddClaimCode("NEW-CODE",
                      {.DeviceID = "dev-2", .Token = "qvd_new", .AccountLabel = "New#2"});
  h.Start();
  // While the drain's request is out, the user pairs again; the answer to
  // the old token's request is a 401.
  h.fakes.pipe->onDrain = [&] { ASSERT_FALSE(h.svc->Pair(base::Context(), "NEW-CODE")); };
  // The 401 is handed back only after the hook has paired again, so it belongs to qvd_old while
  // the store already holds qvd_new. The service has to compare the token the step used with the
  // current one; signing out on the status alone would throw away the new pairing.
  h.fakes.pipe->drainErr = refusal(401);
  h.svc->Step(base::Context(), h.Now());
  auto snap = h.svc->Snapshot();
  EXPECT_TRUE(snap.Paired);
  EXPECT_FALSE(snap.SignedOut.has_value());
  EXPECT_EQ(*h.store->Token(), "qvd_new");
  EXPECT_EQ(snap.AccountLabel, "New#2");
  EXPECT_EQ(h.fakes.sync->polls, 0);  // the step still ended
}

TEST(AppStep, A401OnALiveSnapshotWithoutATokenEndsTheStepQuietly) {
  Harness h;
  h.Start();
  // There is no token here to refuse, so the 401 must neither sign anything out nor be logged as a
  // failed snapshot.
  h.fakes.pipe->liveErr = refusal(401);
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.CountLogs("a live snapshot failed"), 0);
}

TEST(AppRun, StepsOnceASecondUntilTheContextEnds) {
  Harness h;
  h.Start();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  // The context is copied into the lambda by an init-capture because a structured binding cannot
  // be captured by name in every C++ standard and compiler. Run returns the context's own error,
  // which tells an ordered stop from any other end.
  std::thread t([&, ctx = ctx] { EXPECT_TRUE(h.svc->Run(ctx).Is(base::ErrCanceled)); });
  EXPECT_TRUE(eventually([&] {
    auto c = h.fakes.pipe->Calls();
    return std::count(c.begin(), c.end(), "Tick") >= 2;
  }));
  // Run ends only with its context, so the cancel has to come before the join, which would
  // otherwise wait forever.
  cancel();
  t.join();
}

// The fake pipeline's calls of one name so far.
long calls(Harness& h, const char* name) {
  auto c = h.fakes.pipe->Calls();
  return std::count(c.begin(), c.end(), name);
}

void setWaiting(Harness& h, bool waiting) {
  // The fake is read by the main loop's threads while the test changes it, so the flag is set
  // under the fake's own lock.
  std::lock_guard l(h.fakes.pipe->mu);
  h.fakes.pipe->waiting = waiting;
}

// The service's main loop on a thread of its own, until this ends.
class Running {
 public:
  explicit Running(Harness& h) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    cancel_ = cancel;
    t_ = std::thread([&h, ctx = ctx] { EXPECT_TRUE(h.svc->Run(ctx).Is(base::ErrCanceled)); });
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early; a std::thread
  // destroyed while still joinable would end the whole test program. Declare a Running after its
  // Harness, so that the loop has stopped before the service goes.
  ~Running() {
    cancel_();
    t_.join();
  }

 private:
  base::Context::CancelFunc cancel_;
  std::thread t_;
};

// While the device is not paired and nothing waits to be sent the upload
// step comes on its idle round alone, the capture step still every second;
// once something waits, the upload step comes with every tick again.
TEST(AppRun, UploadsComeOnTheIdleRoundUntilSomethingWaits) {
  Harness h;
  h.idleUploadEvery = 3s;
  h.Start();
  // Set before the loop starts, so that even the first tick finds nothing waiting.
  setWaiting(h, false);
  Running run(h);
  // The first tick hands the upload step its first round, the second none;
  // the next round comes whole ticks later.
  ASSERT_TRUE(eventually([&] { return calls(h, "Tick") >= 2; }));
  EXPECT_EQ(calls(h, "Live"), 1);
  ASSERT_TRUE(eventually([&] { return calls(h, "Live") >= 2; }));
  EXPECT_GE(calls(h, "Tick"), 3);
  setWaiting(h, true);
  // The loop keeps running while the test looks, so the counts are taken here and compared as
  // differences.
  const long ticks = calls(h, "Tick"), lives = calls(h, "Live");
  ASSERT_TRUE(eventually([&] { return calls(h, "Tick") >= ticks + 3; }));
  // One fewer than the ticks, because the upload step runs on a task of its own: it may not have
  // got to the newest tick yet, and ticks that come while it is busy are dropped.
  EXPECT_GE(calls(h, "Live"), lives + 2);
}

// A paired device's upload step (the drain, the addon exchange, the update
// check) comes with every tick, whether anything waits or not.
TEST(AppRun, APairedDeviceUploadsWithEveryTick) {
  Harness h;
  // With an idle round of an hour, three drains within the twenty seconds allowed can only come
  // from the ticks.
  h.idleUploadEvery = 1h;
  h.PairDirectly();
  h.Start();
  setWaiting(h, false);
  Running run(h);
  EXPECT_TRUE(testing::WaitFor([&] { return calls(h, "Drain") >= 3; }, std::chrono::seconds(20)));
}

// The site does not answer an upload (the drain waits on it): the log is
// read and its fights queued all the same, once a second.
TEST(AppRun, ReadingGoesOnWhileAnUploadWaitsForTheSite) {
  Harness h;
  h.PairDirectly();
  h.Start();
  // Both are atomic because the hook runs on the upload task while the test's thread reads and
  // sets them.
  std::atomic<bool> release{false};
  std::atomic<int> drains{0};
  h.fakes.pipe->onDrain = [&] {
    drains++;
    // The wait is bounded at 3000 rounds of 10 ms, about 30 seconds, so that a failing test ends
    // instead of hanging.
    for (int i = 0; i < 3000 && !release; i++) std::this_thread::sleep_for(10ms);
  };
  auto ticks = [&] {
    auto c = h.fakes.pipe->Calls();
    return std::count(c.begin(), c.end(), "Tick");
  };
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  std::thread t([&, ctx = ctx] { EXPECT_TRUE(h.svc->Run(ctx).Is(base::ErrCanceled)); });
  ASSERT_TRUE(eventually([&] { return drains > 0; }));
  long at = ticks();
  EXPECT_TRUE(eventually([&] { return ticks() >= at + 2; })) << "no poll while the drain waited";
  // The ticks that came during the blocked drain started no second upload step beside it.
  EXPECT_EQ(drains, 1);
  // Released before the cancel, since the hook looks only at this flag: otherwise the join would
  // have to sit out the rest of its 30 seconds.
  release = true;
  cancel();
  t.join();
}

// ---- Pairing ----

TEST(AppPair, PairsByATrimmedCode) {
  Harness h;
  h.site.AddClaimCode("ABCD-1234", {});
  h.Start();
  ASSERT_FALSE(h.svc->Pair(base::Context(), "  ABCD-1234 \n"));
  EXPECT_EQ(*h.store->Token(), "qvd_fake-device-token");
  EXPECT_EQ(config::Load(h.dirs.ConfigFile())->AccountLabel, "Tester#1234");
  EXPECT_EQ(h.fakes.pipe->resumes, 1);
  auto snap = h.svc->Snapshot();
  EXPECT_TRUE(snap.Paired);
  EXPECT_EQ(snap.AccountLabel, "Tester#1234");
  auto claims = h.site.Requests(fakesite::Route::kClaim);
  ASSERT_EQ(claims.size(), 1u);
  // The quotes are part of the search, so this finds the code only if the spaces and the line
  // break around it were removed before it was sent.
  EXPECT_THAT(claims[0].Body, HasSubstr("\"ABCD-1234\""));
  EXPECT_THAT(claims[0].Body, HasSubstr("test-pc"));
  EXPECT_THAT(claims[0].Body, HasSubstr("windows/amd64"));
}

TEST(AppPair, FaultsOfAPastedCode) {
  Harness h;
  h.Start();
  // Blanks alone count as no code after trimming, and the fault is given without asking the site.
  EXPECT_EQ(CodeOf(h.svc->Pair(base::Context(), "   "), ""), "empty_code");
  EXPECT_TRUE(h.site.Requests(fakesite::Route::kClaim).empty());
  EXPECT_EQ(CodeOf(h.svc->Pair(base::Context(), "WRONG"), ""), "bad_code");
  // The same wrong code gives three different faults, by how the site answers: its own refusal is
  // bad_code, a 503 is server, and no connection at all is offline.
  h.site.Script(fakesite::Route::kClaim, {{.Status = 503}});
  EXPECT_EQ(CodeOf(h.svc->Pair(base::Context(), "WRONG"), ""), "server");
  h.site.Down();
  EXPECT_EQ(CodeOf(h.svc->Pair(base::Context(), "WRONG"), ""), "offline");
}

TEST(AppPair, ATokenThatCannotBeStoredFailsWithSave) {
  Harness h;
  h.site.AddClaimCode("ABCD", {});
  h.Start();
  // The site accepts the claim and only the local write fails. The device must then not count as
  // paired, because the token would be lost at the next start.
  h.creds->failWrite = base::Error::New("store locked");
  base::Error err = h.svc->Pair(base::Context(), "ABCD");
  EXPECT_EQ(CodeOf(err, ""), "save");
  EXPECT_FALSE(h.svc->Snapshot().Paired);
}

TEST(AppUnpair, ForgetsTheTokenEvenWhenTheSiteIsAway) {
  Harness h;
  h.cfg.AccountLabel = "Tester#1234";
  h.PairDirectly();
  h.Start();
  h.site.Down();
  auto [revoked, err] = h.svc->Unpair(base::Context());
  // The two results are separate: the site was not told, hence false, but forgetting the token and
  // the label locally went well, hence no error.
  EXPECT_FALSE(revoked);
  EXPECT_FALSE(err);
  EXPECT_EQ(*h.store->Token(), "");
  EXPECT_EQ(config::Load(h.dirs.ConfigFile())->AccountLabel, "");
  EXPECT_FALSE(h.svc->Snapshot().Paired);

  // Without a token nothing is sent and the answer is "revoked".
  h.site.Up();
  auto [again, err2] = h.svc->Unpair(base::Context());
  EXPECT_TRUE(again);
  EXPECT_FALSE(err2);
  EXPECT_TRUE(h.site.Requests(fakesite::Route::kRevoke).empty());
}

// ---- Browser sign-in ----

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    // Polls every 20 ms, whatever the site says.
  }
  void StartFast() {
    // The service made in SetUp is ended before another is built over the same data folder, so
    // that two never work on one queue and one state folder.
    h.svc.reset();
    Options o = h.options();
    o.ConnectInterval = std::chrono::milliseconds(20);
    ASSERT_FALSE(config::Save(h.dirs.ConfigFile(), h.cfg));
    h.svc = std::move(*App::New(std::move(o)));
  }
  ConnectView view() { return h.svc->Snapshot().Connect; }
  Harness h;
};

TEST_F(Connect, WaitingThenApprovedPairsTheDevice) {
  StartFast();
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  ConnectView v = view();
  EXPECT_EQ(v.State, SignIn::kWaiting);
  EXPECT_EQ(v.UserCode, "WXYZ-2345");
  EXPECT_EQ(v.URL, h.site.URL() + "/connect/c-1");
  ASSERT_TRUE(v.Expires.has_value());
  EXPECT_EQ(v.Expires->Unix(), h.Now().Unix() + 600);
  EXPECT_THAT(h.opened, ElementsAre(v.URL));
  EXPECT_EQ(h.svc->Snapshot().Headline.Key, "connecting");
  // Starting again while one waits changes nothing.
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  // The second call reports success but sends nothing: the site still has one start request, and
  // the code shown to the user stays valid.
  EXPECT_EQ(h.site.Requests(fakesite::Route::kConnect).size(), 1u);

  h.site.Approve("c-1", {.DeviceID = "dev-9", .Token = "qvd_browser", .AccountLabel = "Web#9"});
  // The token is stored first, then the sign-in ends.
  ASSERT_TRUE(eventually([&] { return view().State == SignIn::kIdle; }));
  EXPECT_TRUE(h.svc->Snapshot().Paired);
  EXPECT_EQ(*h.store->Token(), "qvd_browser");
  EXPECT_EQ(h.svc->Snapshot().AccountLabel, "Web#9");
  EXPECT_EQ(CodeOf(h.svc->StartConnect(base::Context()), ""), "already_connected");
}

TEST_F(Connect, BlockedWhenTheBrowserCannotOpenAndReopened) {
  StartFast();
  h.openErr = base::Error::New("no browser");
  // A browser that does not open is no fault of the call. The sign-in stays alive as blocked, with
  // its link still usable, and each reopening below moves it to waiting or back by whether the
  // browser opened.
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  EXPECT_EQ(view().State, SignIn::kBlocked);
  h.openErr = {};
  ASSERT_FALSE(h.svc->ReopenConnect());
  EXPECT_EQ(view().State, SignIn::kWaiting);
  h.openErr = base::Error::New("no browser");
  ASSERT_FALSE(h.svc->ReopenConnect());
  EXPECT_EQ(view().State, SignIn::kBlocked);
  h.svc->CancelConnect();
  EXPECT_EQ(view().State, SignIn::kIdle);
  EXPECT_EQ(CodeOf(h.svc->ReopenConnect(), ""), "no_connect");
}

TEST_F(Connect, FailedEndsWithTheirReasonsAndSentences) {
  StartFast();
  struct Row {
    std::string status;
    std::string reason;
    std::string message;
  } rows[] = {
      {"denied", "denied", std::string(copytext::Text("connectDenied"))},
      {"expired", "expired", std::string(copytext::Text("connectExpired"))},
      {"used", "server", std::string(copytext::FaultSentence("server"))},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    ASSERT_FALSE(h.svc->StartConnect(base::Context()));
    // The fake site numbers its sign-ins in order, so n must rise with every StartConnect: denied
    // is c-1, expired c-2, and the last row uses c-3 and then c-4. A failed sign-in does not stop
    // the next from starting.
    std::string id = "c-" + std::to_string(++n);
    if (r.status == "expired") {
      h.site.Expire(id);
    } else if (r.status == "used") {
      h.site.SetConnectStatus(id, "pending");
      h.site.Approve(id, {});
      ASSERT_TRUE(eventually([&] { return view().State == SignIn::kIdle; }));
      // Collected once already: unpair and make the next start answer "used".
      ASSERT_FALSE(h.svc->Unpair(base::Context()).second);
      ASSERT_FALSE(h.svc->StartConnect(base::Context()));
      id = "c-" + std::to_string(++n);
      h.site.Approve(id, {});
      // The 410 is scripted to stand in front of the approval, so the poll learns that the token
      // was already collected. That case has no reason of its own and is shown as a server fault.
      h.site.Script(fakesite::Route::kConnectStatus, {{.Status = 410}});
    } else {
      h.site.SetConnectStatus(id, r.status);
    }
    ASSERT_TRUE(eventually([&] { return view().State == SignIn::kFailed; }));
    ConnectView v = view();
    EXPECT_EQ(SignInReasonText(v.Reason), r.reason);
    EXPECT_EQ(v.Message, r.message);
    EXPECT_TRUE(v.UserCode.empty());
  }
}

TEST_F(Connect, AStartTheSiteCannotAnswerFailsOfflineWithoutAFault) {
  StartFast();
  h.site.Down();
  // The call itself succeeds; the failure is told only through the view, where the window reads
  // it.
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  ConnectView v = view();
  EXPECT_EQ(v.State, SignIn::kFailed);
  EXPECT_EQ(v.Reason, SignInReason::kOffline);
  EXPECT_EQ(v.Message, std::string(copytext::FaultSentence("offline")));
}

TEST_F(Connect, ThreeFailedPollsShowTroubleAndAnAnswerClearsIt) {
  StartFast();
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  h.site.Down();
  ASSERT_TRUE(eventually([&] { return view().Trouble; }));
  EXPECT_EQ(view().State, SignIn::kWaiting);
  h.site.Up();
  ASSERT_TRUE(eventually([&] { return !view().Trouble; }));
  EXPECT_EQ(view().State, SignIn::kWaiting);
}

TEST_F(Connect, AnAnsweredPollAfterTheExpiryEndsAsExpired) {
  h.site.SetConnectAnswer({.ExpiresIn = 0});  // 10 minutes
  StartFast();
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  EXPECT_EQ(view().Expires->Unix(), h.Now().Unix() + 600);
  // The fake site never says the sign-in expired. The service finds it out from its own clock, now
  // 11 minutes on against the 10 allowed, once a poll has been answered.
  h.SetNow(h.Now().Add(std::chrono::minutes(11)));
  ASSERT_TRUE(eventually([&] { return view().State == SignIn::kFailed; }));
  EXPECT_EQ(view().Reason, SignInReason::kExpired);
}

TEST_F(Connect, AnApprovalAfterCancelIsDropped) {
  StartFast();
  // Polls hang until the approval, which comes after the cancel.
  h.site.Script(fakesite::Route::kConnectStatus, {{.Hang = std::chrono::milliseconds(300)}});
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  // Three poll periods of 20 ms, enough for a poll to be out and hanging when the cancel comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  h.svc->CancelConnect();
  h.site.Approve("c-1", {});
  // Longer than the 300 ms the poll hangs, so its late answer has arrived by the time of the
  // checks; with a shorter wait they would pass without testing anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(view().State, SignIn::kIdle);
  EXPECT_FALSE(h.svc->Snapshot().Paired);
}

TEST_F(Connect, PastingACodeWhileASignInWaitsEndsTheSignIn) {
  StartFast();
  h.site.AddClaimCode("PASTE", {});
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  // A successful pairing by code ends the waiting sign-in by itself, with no call to
  // CancelConnect, so a later approval in the browser cannot replace the new token.
  ASSERT_FALSE(h.svc->Pair(base::Context(), "PASTE"));
  EXPECT_EQ(view().State, SignIn::kIdle);
  EXPECT_TRUE(h.svc->Snapshot().Paired);
}

}  // namespace
}  // namespace qv::app
