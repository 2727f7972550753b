// The drain, the status, heartbeats and live snapshots against the fake
// site, with the real queue and report state files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

// A clock the test moves.
struct Clock {
  // The drain reads the time through this clock, and some tests drain on a second thread, so
  // reading and moving it take the same lock.
  std::mutex mu;
  base::Time now = t0;
  base::Time operator()() {
    std::lock_guard lock(mu);
    return now;
  }
  void Advance(base::Duration d) {
    std::lock_guard lock(mu);
    now = now.Add(d);
  }
};

// The common ground of the drain's tests. The options' callbacks point back into this fixture,
// which works because each test's Rig is a local of the test body and so is gone before these
// members are.
struct Drain : ::testing::Test {
  fakesite::Server site;
  Home home;
  Clock clock;
  std::vector<base::Duration> clientWaits;
  std::mutex waitsMu;

  capturerig::RigOptions options() {
    capturerig::RigOptions o;
    o.SiteURL = site.URL();
    o.Now = [this] { return clock(); };
    // Notes the wait and returns at once, so the client's retries cost no real time. Handing back
    // the context's error keeps a canceled call from going on to another try.
    o.ClientSleep = [this](const base::Context& ctx, base::Duration d) {
      std::lock_guard lock(waitsMu);
      clientWaits.push_back(d);
      return ctx.Err();
    };
    return o;
  }
  // A report state on disk, created on the site when `id` is given.
  state::Report putReport(const std::string& key, const std::string& id = "") {
    // With Auto off, resolve and credit return at once, so a send through this report exercises
    // only its creation and the item itself. Closed keeps it from being the pipeline's open
    // report.
    state::Report r{.Key = key, .Visibility = "public", .Auto = false, .Closed = true};
    r.LogPath = "/nowhere";
    r.EngineVersion = "0.6.5";
    if (!id.empty()) {
      // The id has to be set before the creation that uses it. The report is made through a
      // separate client, so the pipeline under test finds an id in the state and has nothing to
      // create.
      site.SetNextReportID(id);
      auto c = client::Client::New(site.URL(), {.Token = [this] { return site.token(); }});
      auto made = c->CreateReport(base::Context(), "", "public", "", std::nullopt);
      EXPECT_TRUE(made);
      r.ReportID = id;
    }
    // An error is true when it holds a failure, so EXPECT_FALSE here, and ASSERT_FALSE around
    // Drain, Tick and Live further down, mean that the call succeeded.
    EXPECT_FALSE(state::Save(home.State(), r));
    return r;
  }
  // Queues one chunk as the drain expects it: the body is compressed, while the offset and the
  // hash belong to the uncompressed bytes. After the 12 bytes of "first chunk " the next chunk
  // therefore starts at offset 12, whatever its frame's size. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void queueRaw(Rig& rig, const std::string& key, int64_t offset, std::string_view bytes) {
    auto body = client::CompressRaw(bytes);
    ASSERT_TRUE(body);
    ASSERT_TRUE(rig.queue().Enqueue(*body, {.Kind = queue::Kind::kRaw,
                                            .ReportKey = key,
                                            .Offset = offset,
                                            .SHA256 = client::SHA256(bytes)}));
  }
  void queueComplete(Rig& rig, const std::string& key, int64_t finalOffset) {
    // These are the three keys send looks for before it passes a completion on; without one of
    // them the item would be dropped as unreadable and would not reach the site.
    std::string body = "{\"final_offset\":" + std::to_string(finalOffset) +
                       ",\"engine_version\":\"0.6.5\",\"health\":{\"lines\":1}}";
    ASSERT_TRUE(rig.queue().Enqueue(body, {.Kind = queue::Kind::kComplete, .ReportKey = key}));
  }
  int64_t queued(Rig& rig) { return *rig.queue().Len(); }
};

// The five scripted 503 answers are used up by the client's own tries within one drain, so the
// first chunk stays at the head and the second is not tried ahead of it.
TEST_F(Drain, ARetryableFailureHoldsTheHeadAndEndsTheDrain) {
  Rig rig(home, options());
  putReport("k1", "r-1");
  queueRaw(rig, "k1", 0, "first chunk ");
  queueRaw(rig, "k1", 12, "second chunk");
  site.Script(Route::kRaw, std::vector<fakesite::Step>(5, {.Status = 503}));
  base::Error err = rig.pipeline()->Drain(base::Context());
  ASSERT_TRUE(err);
  EXPECT_TRUE(client::Retryable(err));
  EXPECT_EQ(site.Requests(Route::kRaw).size(), 5u);  // the client's own tries, then stop
  EXPECT_EQ(queued(rig), 2);
  Status s = rig.pipeline()->Status();
  EXPECT_EQ(s.Queued, 2);
  ASSERT_TRUE(s.Held);
  // Five requests count as one attempt: the client gives send a single error, and the lease
  // records one failure for it.
  EXPECT_EQ(*s.Held, (Held{.Kind = "raw", .Fight = 0, .Attempts = 1}));
  base::JsonWriter w;
  WriteJSON(w, s);
  // The raw item's zero fight number is left out of the JSON, though the struct above carries it.
  EXPECT_EQ(w.str(),
            "{\"logging\":false,\"fights\":0,\"offset\":0,\"queued\":2,\"queued_fights\":0,"
            "\"held\":{\"kind\":\"raw\",\"attempts\":1}}");

  // The clock has not moved. A 503 without a Retry-After sets no hold, so the next drain may ask
  // again straight away.
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(queued(rig), 0);
  EXPECT_EQ(site.GetReport("r-1")->Raw, "first chunk second chunk");
}

// A refusal is no failure of the drain: failed drops the item and returns the drop's own result,
// so the loop goes on to the completion and Drain ends without an error.
TEST_F(Drain, ARefusedItemIsDroppedAndTheNextOneGoes) {
  Rig rig(home, options());
  putReport("k1", "r-1");
  queueRaw(rig, "k1", 0, "refused");
  queueComplete(rig, "k1", 7);
  site.Script(Route::kRaw, {{.Status = 400}});
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(queued(rig), 0);
  EXPECT_EQ(rig.LogLines("dropping an item the server refused").size(), 1u);
  EXPECT_TRUE(site.GetReport("r-1")->Completion.has_value());
  // Done comes from send, which records an accepted completion in the state file before it
  // acknowledges the item.
  EXPECT_TRUE(state::Load(home.State(), "k1")->Done);
}

// Answers that are not the site's own: nothing is dropped or taken as
// stored, and the site ends with every byte.
TEST_F(Drain, AnAnswerThatIsNotTheSitesKeepsTheItem) {
  fakesite::Server elsewhere;
  struct Row {
    const char* name;
    fakesite::Step step;
  } rows[] = {
      {"a proxy's 404 page", {.Status = 404, .Body = "<html><h1>404 Not Found</h1></html>"}},
      {"a redirect to another host", {.Status = 302, .Redirect = elsewhere.URL() + "/raw"}},
      {"an empty 200", {.Status = 200, .Body = ""}},
      {"a blank 201", {.Status = 201, .Body = " \r\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Home h;
    capturerig::RigOptions o = options();
    // One try for each call, so the odd answer comes back to the drain as it is and is not covered
    // up by a retry that succeeds.
    o.Retry = {.MaxAttempts = 1};
    Rig rig(h, o);
    // The site is shared by all rows, so each row takes its index as a key of its own, such as k-0
    // with the report id r-k-0. The home is new for each row, and so is the queue.
    std::string key = std::string("k-") + std::to_string(&row - rows);
    std::string id = "r-" + key;
    state::Report r{.Key = key, .Visibility = "public", .Closed = true, .EngineVersion = "0.6.5"};
    r.ReportID = id;
    site.SetNextReportID(id);
    auto c = client::Client::New(site.URL(), {.Token = [this] { return site.token(); }});
    ASSERT_TRUE(c->CreateReport(base::Context(), "", "public", "", std::nullopt));
    ASSERT_FALSE(state::Save(h.State(), r));
    // The offsets add up the lengths: "first " is 6 bytes and "second " is 7, so the third chunk
    // starts at 13.
    queueRaw(rig, key, 0, "first ");
    queueRaw(rig, key, 6, "second ");
    queueRaw(rig, key, 13, "third");
    // The empty step lets the first chunk through as usual. That is why two of the three items are
    // left after the drain that meets the odd answer.
    site.Script(Route::kRaw, {{}, row.step});  // the second chunk's answer

    base::Error err = rig.pipeline()->Drain(base::Context());
    ASSERT_TRUE(err);
    EXPECT_TRUE(client::Retryable(err)) << err.Message();
    EXPECT_EQ(queued(rig), 2);
    EXPECT_FALSE(client::Unauthorized(err));
    ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
    EXPECT_EQ(queued(rig), 0);
    EXPECT_TRUE(rig.LogLines("dropping").empty());
    EXPECT_EQ(site.GetReport(id)->Raw, "first second third");
  }
  // The redirect was not followed: no request, and so no raw bytes, reached the other host.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

// The site refused a raw chunk: its later chunks would each be refused as
// not contiguous, so they are dropped unsent; fights and the completion go.
TEST_F(Drain, AfterTheSiteRefusesARawChunkTheLaterOnesAreNotSent) {
  // Held by pointer so that the first rig can be destroyed before a second one opens the same
  // home.
  auto rig = std::make_unique<Rig>(home, options());
  putReport("k1", "r-1");
  // The chunks are 6, 8, 6 and 4 bytes long, which gives the offsets 0, 6, 14 and 20 and a final
  // offset of 24.
  queueRaw(*rig, "k1", 0, "first ");
  queueRaw(*rig, "k1", 6, "refused ");
  queueRaw(*rig, "k1", 14, "later ");
  queueRaw(*rig, "k1", 20, "last");
  queueComplete(*rig, "k1", 24);
  site.Script(Route::kRaw,
              {{}, {.Status = 400, .Message = "the chunk does not match its SHA-256"}});
  ASSERT_FALSE(rig->pipeline()->Drain(base::Context()));
  EXPECT_EQ(queued(*rig), 0);
  // One request for the chunk at 0 and one for the refused chunk at 6. Those at 14 and 20 are not
  // below the refused offset, so send drops them before it calls the client.
  EXPECT_EQ(site.Requests(Route::kRaw).size(), 2u);
  EXPECT_EQ(rig->LogLines("dropping an item the server refused").size(), 1u);
  EXPECT_EQ(rig->LogLines("dropping a raw chunk after the server refused an earlier one").size(),
            2u);
  std::optional<fakesite::Report> got = site.GetReport("r-1");
  EXPECT_EQ(got->Raw, "first ");
  EXPECT_TRUE(got->Completion);
  base::Result<state::Report> saved = state::Load(home.State(), "k1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->RawRefusedAt, 6);
  EXPECT_TRUE(saved->Done);

  // A restart sends the report's later chunks no more either.
  rig.reset();
  Rig again(home, options());
  // Only the state file can tell the new pipeline of the refusal at 6. The chunk at 14 leaves the
  // queue, and the site's request count stays at two.
  queueRaw(again, "k1", 14, "later ");
  ASSERT_FALSE(again.pipeline()->Drain(base::Context()));
  EXPECT_EQ(site.Requests(Route::kRaw).size(), 2u);
}

// No state is saved for the key, so loading it fails as not existing. That cannot mend itself, so
// send drops the item at once and does not count attempts as it does for a state that is there but
// unreadable.
TEST_F(Drain, AnItemWhoseReportStateIsGoneIsDropped) {
  Rig rig(home, options());
  queueRaw(rig, "gone", 0, "bytes");
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(queued(rig), 0);
  EXPECT_EQ(rig.LogLines("dropping a queued item whose report state is gone").size(), 1u);
}

// A sign-in problem says nothing about the item, so it is kept with one attempt recorded. The
// error reaches the caller as the client made it, so that the caller can still tell it is a 401.
TEST_F(Drain, UnauthorizedKeepsTheItemAndComesBackUnchanged) {
  Rig rig(home, options());
  putReport("k1", "r-1");
  queueRaw(rig, "k1", 0, "bytes");
  site.SetToken("qvd_another");
  base::Error err = rig.pipeline()->Drain(base::Context());
  ASSERT_TRUE(client::Unauthorized(err)) << err.Message();
  EXPECT_EQ(queued(rig), 1);
  EXPECT_EQ(rig.queue().Peek()->Attempts, 1);
}

TEST_F(Drain, ARetryAfterBeyondTheCapIsNotSleptButWaitedOut) {
  Rig rig(home, options());
  putReport("k1", "r-1");
  queueRaw(rig, "k1", 0, "bytes");
  // An hour is longer than the client is willing to sleep, so it gives up after one request. The
  // drain then takes the time from the error and holds itself until an hour after t0.
  site.Script(Route::kRaw, {{.Status = 429, .RetryAfter = "3600"}});
  base::Error err = rig.pipeline()->Drain(base::Context());
  ASSERT_TRUE(err);
  for (base::Duration d : clientWaits) EXPECT_LT(d, 3600s);
  EXPECT_EQ(site.Requests(Route::kRaw).size(), 1u);
  EXPECT_EQ(rig.queue().Peek()->Attempts, 1);
  // Until the site's time has passed the drain asks nothing.
  clock.Advance(30min);
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(site.Requests(Route::kRaw).size(), 1u);
  // 30 and 31 minutes make 61, one more than the site asked for, so this drain sends again.
  clock.Advance(31min);
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(queued(rig), 0);
}

// A creation is refused for the report, not for the item that happened to need it. The first
// refusal sets a wait of 30 seconds for the report's key, and items that meet this wait go back to
// the queue untouched.
TEST_F(Drain, ARefusedCreationBacksOff) {
  Rig rig(home, options());
  putReport("k1");  // not created yet
  queueRaw(rig, "k1", 0, "first ");
  queueRaw(rig, "k1", 6, "second");
  site.Script(Route::kCreateReport, {{.Status = 400}});
  // The first item goes with the refusal; the second waits for the back-off.
  base::Error err = rig.pipeline()->Drain(base::Context());
  // The error is the second item's: the first was dropped without one, then the loop leased the
  // next item and found the creation waiting.
  EXPECT_TRUE(err);
  EXPECT_EQ(rig.LogLines("dropping an item the server refused").size(), 1u);
  EXPECT_EQ(queued(rig), 1);
  for (int i = 0; i < 5; i++) {
    clock.Advance(1s);
    (void)rig.pipeline()->Drain(base::Context());
  }
  // The five drains ran 1 to 5 seconds after the refusal, all inside the 30 seconds, so none of
  // them asked the site.
  EXPECT_EQ(site.Requests(Route::kCreateReport).size(), 1u);
  EXPECT_EQ(rig.queue().Peek()->Attempts, 0);  // waiting is no failed attempt
  // Now 35 seconds after the refusal. The wait is over and the creation is asked for a second
  // time.
  clock.Advance(30s);
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_EQ(site.Requests(Route::kCreateReport).size(), 2u);
  EXPECT_EQ(queued(rig), 0);
  EXPECT_FALSE(state::Load(home.State(), "k1")->ReportID.empty());
}

TEST_F(Drain, CloseEndsAnUploadInFlightAndKeepsTheItem) {
  Rig rig(home, options());
  putReport("k1", "r-1");
  queueRaw(rig, "k1", 0, "bytes");
  // Longer than the test is ready to wait, so only a cancel from Close can end the call in time.
  site.Script(Route::kRaw, {{.Hang = 20s}});
  base::Error err;
  std::thread drain([&] { err = rig.pipeline()->Drain(base::Context()); });
  while (site.Requests(Route::kRaw).empty()) std::this_thread::sleep_for(10ms);
  // Timed only once the request has reached the site, so that Close really meets an upload under
  // way. The drain's error is read after the join, when its thread can no longer write it.
  auto start = std::chrono::steady_clock::now();
  rig.pipeline()->Close();
  drain.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(err);
  EXPECT_EQ(queued(rig), 1);
  // A canceled send counts as an attempt like another failure that keeps its item.
  EXPECT_EQ(rig.queue().Peek()->Attempts, 1);
}

// A capture whose logger the generated log names, then drains.
struct Settle : Drain {
  std::vector<logger::Record> records;
  // Guards the records, since the callback runs on whichever thread drains while a test may be
  // replacing them.
  std::mutex recordsMu;
  capturerig::RigOptions settleOptions() {
    capturerig::RigOptions o = options();
    o.Records = [this] {
      std::lock_guard lock(recordsMu);
      return records;
    };
    return o;
  }
  // The log is first polled while empty, at t0, so its lines then arrive as growth of a file the
  // pipeline already knows. CatchUp reads them as of one second later.
  void capture(Rig& rig, std::string_view log) {
    home.Append("WoWCombatLog.txt", "", t0);
    ASSERT_FALSE(rig.pipeline()->Tick(t0));
    home.Append("WoWCombatLog.txt", log);
    ASSERT_FALSE(rig.CatchUp(t0.Add(1s)));
  }
};

// With no id, no name and no fight the open report is left alone by the drain. A queued item would
// create it all the same, as send settles a report without this check, so the test also depends on
// the header alone queueing nothing.
TEST_F(Settle, AReportAwaitingItsLoggerIsNotCreated) {
  Rig rig(home, settleOptions());
  // A header and nothing else: nobody named, no fight.
  std::string log = capturerig::RaidLines(2000);
  capture(rig, log.substr(0, log.find('\n') + 1));
  ASSERT_TRUE(rig.pipeline()->OpenReport());
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  EXPECT_TRUE(site.Requests(Route::kCreateReport).empty());
}

TEST_F(Settle, AMatchedLoggerIsCreditedAtCreation) {
  Rig rig(home, settleOptions());
  capture(rig, capturerig::RaidLines(400'000));
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  ASSERT_FALSE(open->DetectedName.empty());
  {
    std::lock_guard lock(recordsMu);
    // Filled in after the capture because the name and realm to match are those the pipeline
    // itself detected. The region is written in capitals to show that the character gets it in
    // lower case.
    records = {{.Name = open->DetectedName, .Realm = open->DetectedRealm, .Region = "EU"}};
  }
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  open = rig.pipeline()->OpenReport();
  ASSERT_FALSE(open->ReportID.empty());
  // Set by the creation itself, which already carried the character, so credit finds nothing left
  // to do and sends no update.
  EXPECT_TRUE(open->Credited);
  ASSERT_TRUE(open->LoggingCharacter);
  EXPECT_EQ(open->LoggingCharacter->Region, "eu");
  EXPECT_NE(site.GetReport(open->ReportID)->CreateBody.find(open->DetectedName), std::string::npos);
  EXPECT_EQ(rig.pipeline()->Status().Detected, open->DetectedName);
}

// Polls go on while the drain talks to the site: a poll that closes more
// fights in the middle of a settling is not undone by the settling's save.
TEST_F(Settle, ASettlingNeverSavesAnOlderCopyOfTheOpenReport) {
  std::string log = capturerig::RaidLines(800'000);
  // Just past the last line break within the first quarter, so the first part ends with a whole
  // line.
  size_t quarter = log.rfind('\n', log.size() / 4) + 1;
  // The callback needs the rig, but the rig is built from options that hold the callback. The
  // pointer is filled in between, before the first drain can use it.
  Rig* live = nullptr;
  bool polled = false;
  capturerig::RigOptions o = options();
  o.Records = [&] {
    if (!polled) {  // the drain asks for the addon's records: a poll runs meanwhile
      // Set before the poll runs, as resolve asks for the records again with later items and the
      // rest of the log may be appended only once.
      polled = true;
      home.Append("WoWCombatLog.txt", std::string_view(log).substr(quarter));
      // Runs on the drain's own thread, in the middle of its settling. That is possible because
      // Drain lets go of the pipeline's lock once it has its copy of the report.
      EXPECT_FALSE(live->CatchUp(t0.Add(2s)));
    }
    return std::vector<logger::Record>();
  };
  Rig rig(home, o);
  live = &rig;
  capture(rig, std::string_view(log).substr(0, quarter));
  int64_t before = rig.pipeline()->OpenReport()->Fights;
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  ASSERT_TRUE(polled);
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  // Proves that the poll in the middle did close fights; without that, the comparisons below would
  // hold even if an old copy had been saved.
  ASSERT_GT(open->Fights, before);
  base::Result<state::Report> saved = state::Load(home.State(), open->Key);
  ASSERT_TRUE(saved);
  // The id comes from the settling and the fight count from the poll, and both must be in the
  // file. Settling records only what it found out, not the whole copy it worked on.
  EXPECT_EQ(saved->ReportID, open->ReportID);
  EXPECT_FALSE(saved->ReportID.empty());
  EXPECT_EQ(saved->Fights, open->Fights);
  EXPECT_EQ(saved->RawSent, open->RawSent);
}

// A poll holds the pipeline while it parses. A report the site creates in
// the meantime has its id on disk before the poll ends, so a kill at that
// moment cannot make the next run create it a second time; and the poll's
// own save keeps the id.
TEST_F(Settle, ACreatedReportIsOnDiskWithoutWaitingForAPoll) {
  std::mutex mu;
  std::condition_variable cv;
  // The two flags form a handshake: hold asks the poll to stop where it reads the elapsed time,
  // and held reports that it has stopped there.
  bool hold = false, held = false;
  base::Duration elapsed{};
  Rig* live = nullptr;
  std::thread poll;
  capturerig::RigOptions o = options();
  o.Elapsed = [&] {
    std::unique_lock lock(mu);
    if (hold) {
      held = true;
      cv.notify_all();
      // Waiting gives up the mutex, so the other threads can still see held and later clear hold.
      cv.wait(lock, [&] { return !hold; });
    }
    return elapsed;
  };
  o.Records = [&] {
    // A thread that was started stays joinable until the join at the end, so later calls from the
    // same drain start no second poll.
    if (!poll.joinable()) {  // the drain is about to create the report: a poll starts
      {
        std::lock_guard lock(mu);
        // Set before the thread starts, or the poll could run past the stopping point before
        // anyone asked it to wait.
        hold = true;
      }
      poll = std::thread([&] { EXPECT_FALSE(live->pipeline()->Tick(t0.Add(2s))); });
      std::unique_lock lock(mu);
      // The drain goes on to create the report only when the poll is known to be parked inside its
      // tick.
      cv.wait(lock, [&] { return held; });
    }
    return std::vector<logger::Record>();
  };
  Rig rig(home, o);
  live = &rig;
  capture(rig, capturerig::RaidLines(800'000));
  // Taken while no poll is running, so that the loop below needs only the state file and does not
  // have to ask a pipeline that the poll is holding.
  const std::string key = rig.pipeline()->OpenReport()->Key;

  std::thread drain([&] { EXPECT_FALSE(rig.pipeline()->Drain(base::Context())); });
  std::string onDisk;
  // Reads the file until the id shows up. The limit of 10 seconds turns an id that waits for the
  // poll into a failed check instead of a test that hangs.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       onDisk.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    if (base::Result<state::Report> r = state::Load(home.State(), key)) onDisk = r->ReportID;
  }
  {
    std::lock_guard lock(mu);
    // Has to come before the joins: the parked poll cannot end until this is cleared, and the
    // drain may be waiting for it.
    hold = false;
  }
  cv.notify_all();
  drain.join();
  poll.join();
  EXPECT_FALSE(onDisk.empty()) << "the report id waited for the poll";

  // Later polls take the id in and keep it in their saves.
  {
    std::lock_guard lock(mu);
    elapsed = 40s;  // past a save's interval, short of a quiet close
  }
  ASSERT_FALSE(rig.pipeline()->Tick(t0.Add(40s)));
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->ReportID, onDisk);
  ASSERT_FALSE(site.Requests(Route::kFight).empty());
  // The count of uploaded fights equals the count of requests, so no fight was sent twice and no
  // confirmed one was lost between the drain's records and the poll's saves.
  EXPECT_EQ(open->Uploaded, static_cast<int64_t>(site.Requests(Route::kFight).size()));
  base::Result<state::Report> saved = state::Load(home.State(), key);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ReportID, onDisk);
  EXPECT_EQ(saved->Uploaded, open->Uploaded);
  EXPECT_EQ(site.Requests(Route::kCreateReport).size(), 1u);
}

// Walks one report through its three stages: created without a character, matched later, then
// refused. The refusal turns Auto off, which is what stops further tries.
TEST_F(Settle, ARefusedCharacterLeavesTheReportUncreditedForGood) {
  Rig rig(home, settleOptions());
  capture(rig, capturerig::RaidLines(400'000));
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));  // created without a character
  std::optional<state::Report> open = rig.pipeline()->OpenReport();
  ASSERT_FALSE(open->ReportID.empty());
  EXPECT_FALSE(open->Credited);
  EXPECT_EQ(rig.LogLines("but the addon has not exported that character").size(), 1u);
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  // Still one line after more settlings, because resolve notes the report's key when it first logs
  // that there is no match.
  EXPECT_EQ(rig.LogLines("but the addon has not exported that character").size(), 1u);
  {
    std::lock_guard lock(recordsMu);
    records = {{.Name = open->DetectedName, .Realm = open->DetectedRealm, .Region = "EU"}};
  }
  // With a matching record, resolve fills in the character and credit sends the update. The 422
  // counts as the site's refusal, so settle records the report as uncredited and the drain still
  // succeeds.
  site.Script(Route::kUpdateReport, {{.Status = 422}});
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  open = rig.pipeline()->OpenReport();
  EXPECT_FALSE(open->Auto);
  EXPECT_FALSE(open->Credited);
  EXPECT_EQ(rig.LogLines("the server refused the logging character").size(), 1u);
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  // With Auto off, credit returns before it reaches the client, although the record would still
  // match.
  EXPECT_EQ(site.Requests(Route::kUpdateReport).size(), 1u);
}

// The parts of a queued fight bundle, by form name: the content of each
// and the head lines before it.
struct Part {
  std::string Head;
  std::string Content;
};
// Walks from delimiter to delimiter and cuts each part at its first blank line. It stops at the
// closing delimiter or at a part that is cut short, so a damaged body gives fewer parts, which the
// caller notices by comparing counts.
std::map<std::string, Part> bundleParts(std::string_view body) {
  const std::string delim = "--" + std::string(client::kBundleBoundary);
  std::map<std::string, Part> parts;
  size_t at = body.find(delim);
  while (at != std::string_view::npos) {
    size_t head = at + delim.size();
    if (body.substr(head, 2) == "--") break;  // the closing delimiter
    head += 2;                                // CR LF
    // The position of the blank line, not of the content, which starts 4 bytes later. With the
    // blank line at 50 and the next delimiter's line break at 60, the content is the 6 bytes from
    // 54.
    size_t content = body.find("\r\n\r\n", head);
    size_t next = body.find("\r\n" + delim, content);
    if (content == std::string_view::npos || next == std::string_view::npos) break;
    Part p{.Head = std::string(body.substr(head, content - head)),
           .Content = std::string(body.substr(content + 4, next - content - 4))};
    // Six is the length of the searched text up to and including its quote. The same text also
    // ends a filename attribute's opening, so the field's name has to come first in the head.
    size_t name = p.Head.find("name=\"") + 6;
    // The name is still readable here: the move takes place in the assignment, after both of its
    // sides have been evaluated.
    parts[p.Head.substr(name, p.Head.find('"', name) - name)] = std::move(p);
    // Skips the line break so that the position is again that of a delimiter, as the loop expects.
    at = next + 2;
  }
  return parts;
}

TEST_F(Settle, TheSiteReceivesEveryItemAsItWasQueued) {
  capturerig::RigOptions o = settleOptions();
  o.RawChunk = 256 << 10;  // several raw chunks
  Rig rig(home, o);
  capture(rig, capturerig::RaidLines(2'000'000));
  ASSERT_FALSE(rig.pipeline()->Tick(t0.Add(1s + 15min)));  // completes the report
  // Copied before the drain, since acknowledged items leave the queue and there would be nothing
  // left to compare with.
  std::vector<capturerig::Queued> items = capturerig::Items(home.Queue());
  std::map<queue::Kind, int> kinds;
  for (const capturerig::Queued& q : items) ++kinds[q.Item.Kind];
  ASSERT_GT(kinds[queue::Kind::kRaw], 1);
  ASSERT_GT(kinds[queue::Kind::kFight], 0);
  ASSERT_EQ(kinds[queue::Kind::kComplete], 1);

  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  ASSERT_EQ(queued(rig), 0);
  std::vector<fakesite::Recorded> raws = site.Requests(Route::kRaw);
  std::vector<fakesite::Recorded> fights = site.Requests(Route::kFight);
  std::vector<fakesite::Recorded> completes = site.Requests(Route::kComplete);
  // Equal counts mean that each item took exactly one request, which the pairing by position below
  // depends on.
  ASSERT_EQ(raws.size(), static_cast<size_t>(kinds[queue::Kind::kRaw]));
  ASSERT_EQ(fights.size(), static_cast<size_t>(kinds[queue::Kind::kFight]));
  ASSERT_EQ(completes.size(), 1u);
  base::Result<state::Report> rep = state::Load(home.State(), items[0].Item.ReportKey);
  ASSERT_TRUE(rep);
  ASSERT_TRUE(rep->Done);
  fakesite::Report held = *site.GetReport(rep->ReportID);

  // The site keeps a list for each route and the queue goes out oldest first, so the next raw item
  // belongs to the next raw request, and likewise for fights.
  size_t raw = 0, fight = 0;
  for (const capturerig::Queued& q : items) {
    SCOPED_TRACE(std::string(queue::KindText(q.Item)) + " " + std::to_string(q.Item.Seq));
    if (q.Item.Kind == queue::Kind::kRaw) {
      const fakesite::Recorded& r = raws[raw++];
      EXPECT_EQ(r.Body, q.Body);
      EXPECT_EQ(r.Query, "offset=" + std::to_string(q.Item.Offset));
      EXPECT_EQ(r.Header("X-Raw-SHA256"), q.Item.SHA256);
      EXPECT_EQ(r.Header("Content-Type"), "application/zstd");
    } else if (q.Item.Kind == queue::Kind::kFight) {
      const fakesite::Recorded& r = fights[fight++];
      EXPECT_TRUE(r.Path.ends_with("/fights/" + std::to_string(q.Item.FightIndex)));
      EXPECT_EQ(r.Header("Content-Type"), q.Item.ContentType);
      // The site reads a bundle into its parts: each holds what was queued.
      std::map<std::string, Part> parts = bundleParts(q.Body);
      const fakesite::Report::Fight& got = held.Fights.at(q.Item.FightIndex);
      // Equal sizes, together with each name being found once in the loop, make the two sets of
      // parts the same.
      ASSERT_EQ(parts.size(), got.Parts.size());
      for (const auto& [name, content] : got.Parts) {
        SCOPED_TRACE(name);
        ASSERT_EQ(parts.count(name), 1u);
        EXPECT_EQ(parts[name].Content, content);
      }
      // If there were no events part, the lookup would add an empty one and the search in its head
      // would then fail the check.
      EXPECT_NE(parts["events"].Head.find("filename=\"" + got.EventsFilename + "\""),
                std::string::npos);
    } else {
      EXPECT_EQ(completes[0].Body, q.Body);  // the health record's keys in its own order
      EXPECT_EQ(completes[0].Header("Content-Type"), "application/json");
      EXPECT_EQ(held.Completion, q.Body);
    }
  }
}

// A heartbeat wait that the test lets go one at a time.
struct Stepper {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<base::Duration> waits;
  int released = 0;
  // The wait with number n ends once n releases have been made. The first call takes number 1 and
  // blocks while released is 0; after one Step it returns, and the next call, number 2, blocks
  // again.
  base::Error operator()(const base::Context& ctx, base::Duration d) {
    std::unique_lock lock(mu);
    waits.push_back(d);
    cv.notify_all();
    size_t mine = waits.size();
    while (released < static_cast<int>(mine)) {
      if (ctx.Done()) return ctx.Err();
      // A canceled context does not wake this condition variable, so the wait looks up every 5
      // milliseconds to notice a cancel.
      cv.wait_for(lock, 5ms);
    }
    return ctx.Err();
  }
  // Lets the current wait end and returns the next one's duration.
  base::Duration Step() {
    std::unique_lock lock(mu);
    // Read under the same lock as the release, so the wait that follows cannot slip in uncounted.
    size_t before = waits.size();
    released++;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return waits.size() > before; });
    // If no new wait comes within 5 seconds the result is -1, which matches no expected duration,
    // so the test fails instead of hanging.
    return waits.size() > before ? waits.back() : base::Duration(-1);
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return waits.size();
  }
};

struct Beat : Settle {
  // Shared with the sleep callback, which keeps its own reference, so the stepper lives as long as
  // anything that may still call it.
  std::shared_ptr<Stepper> step = std::make_shared<Stepper>();
  capturerig::RigOptions beatOptions() {
    capturerig::RigOptions o = settleOptions();
    o.Sleep = [s = step](const base::Context& ctx, base::Duration d) { return (*s)(ctx, d); };
    return o;
  }
  // A captured report created on the site.
  void open(Rig& rig) {
    capture(rig, capturerig::RaidLines(400'000));
    ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
    ASSERT_FALSE(rig.pipeline()->OpenReport()->ReportID.empty());
    // The heartbeat runs on its own thread, so its first wait may come a little after the drain
    // returns; up to a second is allowed for it.
    for (int i = 0; i < 500 && step->Count() == 0; i++) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(step->Count(), 1u);
  }
  int heartbeats() { return static_cast<int>(site.Requests(Route::kHeartbeat).size()); }
};

TEST_F(Beat, EveryMinuteAndLongerWhenTheSiteSaysSo) {
  Rig rig(home, beatOptions());
  open(rig);
  EXPECT_EQ(step->waits[0], 60s);  // the first beat a full interval after the start
  EXPECT_EQ(heartbeats(), 0);
  // Step returns only when the next wait has begun, so the beat in between is finished and can be
  // counted.
  EXPECT_EQ(step->Step(), 60s);
  EXPECT_EQ(heartbeats(), 1);
  site.Script(
      Route::kHeartbeat,
      {{.Status = 429, .RetryAfter = "120"}, {.Status = 503, .RetryAfter = "30"}, {.Status = 500}});
  // The answers in turn: 120 seconds is longer than the minute and is used; 30 is shorter and
  // leaves the minute as it is; the plain 500 names no time.
  EXPECT_EQ(step->Step(), 120s);
  EXPECT_EQ(step->Step(), 60s);
  EXPECT_EQ(step->Step(), 60s);
  EXPECT_EQ(step->Step(), 60s);  // a success
  // One beat before the script, three failed ones and one success. A failed beat is thus not
  // retried by the client but simply followed by the next.
  EXPECT_EQ(heartbeats(), 5);
  // Three failures in a row give one line in the log.
  EXPECT_EQ(rig.LogLines("a heartbeat did not land").size(), 1u);
}

TEST_F(Beat, ARefusalEndsTheTaskAndIsHandedOverOnce) {
  Rig rig(home, beatOptions());
  open(rig);
  site.Script(Route::kHeartbeat, {{.Status = 401}});
  {
    std::lock_guard lock(step->mu);
    // Released by hand, not with Step: the refused task starts no further wait, and Step would sit
    // out its full 5 seconds.
    step->released++;
    step->cv.notify_all();
  }
  base::Error refused;
  for (int i = 0; i < 1000 && !refused; i++) {
    refused = rig.pipeline()->HeartbeatRefused();
    if (!refused) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(client::Unauthorized(refused));
  // Reading the refusal also clears it, so the caller acts on it once.
  EXPECT_FALSE(rig.pipeline()->HeartbeatRefused());
  size_t before = step->Count();
  rig.pipeline()->ResumeHeartbeat();
  for (int i = 0; i < 500 && step->Count() == before; i++) std::this_thread::sleep_for(2ms);
  // The resumed task begins with a full wait, and that wait is held because only one release has
  // been made so far.
  EXPECT_EQ(step->Count(), before + 1);
  rig.pipeline()->ResumeHeartbeat();  // one runs already: nothing more
  // Gives a wrongly started second task time to show up as another wait.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(step->Count(), before + 1);
}

TEST_F(Beat, CloseEndsAHeartbeatInFlight) {
  Rig rig(home, beatOptions());
  open(rig);
  site.Script(Route::kHeartbeat, {{.Hang = 20s}});
  {
    std::lock_guard lock(step->mu);
    step->released++;
    step->cv.notify_all();
  }
  // The beat must have reached the site before Close is called, or Close would only end a wait.
  for (int i = 0; i < 1000 && heartbeats() == 0; i++) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(heartbeats(), 1);
  auto start = std::chrono::steady_clock::now();
  rig.pipeline()->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The cancel from Close ends the task without being kept as a refusal by the site.
  EXPECT_FALSE(rig.pipeline()->HeartbeatRefused());
}

// On a task group: the heartbeat is the group's task and ends with the
// group's context; a group that takes no task any more leaves Close nothing
// to wait for.
TEST_F(Beat, RunsAsATaskOfTheGivenGroup) {
  std::mutex mu;
  std::vector<std::thread> threads;
  bool taking = true;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  capturerig::RigOptions o = beatOptions();
  // Stands in for a task group: the return value tells the pipeline whether the task was taken,
  // and a task that is turned away does not run.
  o.Go = [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    if (taking) threads.emplace_back(std::move(task));
    return taking;
  };
  o.Context = ctx;
  {
    Rig rig(home, o);
    open(rig);
    ASSERT_EQ(threads.size(), 1u);
    // The first wait is still held and no release is made. The stepper notices the canceled
    // context and returns its error, which ends the task and lets the join come back.
    cancel();
    threads[0].join();  // ends without Close
  }

  {
    std::lock_guard lock(mu);
    taking = false;
  }
  // The first context is canceled for good, so the second rig needs a live one; otherwise its
  // heartbeat would be missing for that reason and not because the group turned it away.
  o.Context = base::Context();
  Rig again(home, o);  // resumes the open report, whose heartbeat is refused
  ASSERT_TRUE(again.pipeline()->OpenReport());
  again.pipeline()->ResumeHeartbeat();
  auto start = std::chrono::steady_clock::now();
  again.pipeline()->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(threads.size(), 1u);
  // The only wait is still the first rig's, so the refused task did not run on some other thread
  // either.
  EXPECT_EQ(step->Count(), 1u);
}

TEST_F(Settle, LiveSnapshotsOfTheOpenFight) {
  Rig rig(home, settleOptions());
  // No site id yet: nothing is sent.
  capture(rig, capturerig::RaidLines(1'500'000));
  ASSERT_FALSE(rig.pipeline()->Live(base::Context(), t0.Add(2s)));
  EXPECT_TRUE(site.Requests(Route::kLive).empty());
  ASSERT_FALSE(rig.pipeline()->Drain(base::Context()));
  // Finds a moment with a fight open.
  std::string more = capturerig::RaidLines(3'000'000).substr(1'500'000);
  size_t sent = 0;
  base::Time now = t0.Add(10s);
  // Feeds 20,000 bytes for each second of test time and stops at the first snapshot. Most rounds
  // may send nothing, which Live does not treat as an error.
  for (size_t at = 0; at < more.size() && sent == 0; at += 20'000) {
    home.Append("WoWCombatLog.txt", std::string_view(more).substr(at, 20'000));
    ASSERT_FALSE(rig.pipeline()->Tick(now));
    ASSERT_FALSE(rig.pipeline()->Live(base::Context(), now));
    sent = site.Requests(Route::kLive).size();
    // Also moves on after the round that sent, so below now is already one second past the
    // snapshot.
    now = now.Add(1s);
  }
  ASSERT_EQ(sent, 1u);
  // Not again within five seconds, not even after a failure.
  site.Script(Route::kLive, {{.Status = 500}});
  // Two seconds after the snapshot, too soon: nothing is sent, and the scripted 500 stays for the
  // next call.
  ASSERT_FALSE(rig.pipeline()->Live(base::Context(), now.Add(1s)));
  EXPECT_EQ(site.Requests(Route::kLive).size(), 1u);
  // Six seconds after the snapshot, so one is due. It meets the 500 and the client's retry
  // succeeds, which adds two requests to the first one.
  ASSERT_FALSE(rig.pipeline()->Live(base::Context(), now.Add(5s)));
  EXPECT_EQ(site.Requests(Route::kLive).size(), 3u);  // the 500 and the client's own retry
  std::string body = site.Requests(Route::kLive)[0].Body;
  EXPECT_NE(body.find("\"elapsed_ms\":"), std::string::npos);
  EXPECT_NE(body.find("\"updated_at\":"), std::string::npos);
}

}  // namespace
}  // namespace qv::pipeline
