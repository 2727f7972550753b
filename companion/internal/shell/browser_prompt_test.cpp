// A prompt shown in the browser: the page's calls, scripts and end through
// its own server, the guards on those requests, and the page's silence.
#include "companion/internal/shell/internal/browser_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "companion/internal/shell/shell.h"
#include "testing/shellfake/shellfake.h"

namespace qv::shell {
namespace {

using shellfake::World;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The constructor takes what follows the last colon as the port, so this address also makes
// "localhost:6000" an accepted Host.
constexpr char kAddr[] = "127.0.0.1:6000";
// Answer compares lengths before contents, so the token's 32 characters matter to the rows below
// that vary it.
const std::string kToken(32, 't');

// A request as the page's browser sends it to its own server.
localhttp::Request pageRequest(std::string method, std::string path, std::string body = "") {
  localhttp::Request req;
  req.Method = std::move(method);
  req.Path = std::move(path);
  req.Headers = {{"Host", kAddr}, {"Sec-Fetch-Site", "same-origin"}};
  // Origin goes only on a POST. Answer checks Origin only when the header is present, so the GET
  // requests built here pass without one.
  if (req.Method == "POST") req.Headers.emplace_back("Origin", std::string("http://") + kAddr);
  req.Body = std::move(body);
  return req;
}

// In field order: Hold 50 ms, Silence 400 ms, FirstContact 10 s. Hold must stay well below
// Silence, since a held events request refreshes the page's presence only on arrival and on
// return.
BrowserPrompt::Timing quick() {
  return {std::chrono::milliseconds(50), std::chrono::milliseconds(400), std::chrono::seconds(10)};
}

// Runs the prompt's thread until the prompt ends.
struct Running {
  // The prompt must be declared before its Running, so that it outlives the thread that uses it.
  explicit Running(BrowserPrompt& p)
      : thread([this, &p] {
          err = p.Run();
          // Set after err is written, so a test that has seen done as true may read err without
          // joining first.
          done = true;
        }) {}
  // The join has no time limit: a test leaves this scope only once Run returns, through a close
  // that was taken or its grace, the page's silence, or no first contact.
  ~Running() { thread.join(); }
  base::Error err;
  std::atomic<bool> done{false};
  // Declared last because members are initialised in declaration order: the thread starts in the
  // constructor and writes err and done, which must exist by then.
  std::thread thread;
};

// No thread runs the prompt here, so a call to a known function would wait forever. The unknown
// one is refused before it is queued, and the accepted events requests return once the 50 ms hold
// runs out.
TEST(BrowserPrompt, OnlyThePagesOwnRequestsPass) {
  BrowserPrompt p(kAddr, kToken, quick());
  p.SetCalls({{"qvSetupInfo", [](const std::string&) { return std::string("{}"); }}});
  // Replaces a header that pageRequest has already set, such as Host, or appends one it left out,
  // such as Origin on a GET.
  auto withHeader = [](localhttp::Request req, std::string name, std::string value) {
    for (auto& [n, v] : req.Headers) {
      if (n == name) {
        v = value;
        return req;
      }
    }
    req.Headers.emplace_back(std::move(name), std::move(value));
    return req;
  };
  const std::string events = "/" + kToken + "/events/0";
  struct row {
    const char* what;
    localhttp::Request req;
    int status;  // 0: not the prompt's request
  } rows[] = {
      {"the page's events", pageRequest("GET", events), 200},
      {"localhost names the same server",
       withHeader(pageRequest("GET", events), "Host", "localhost:6000"), 200},
      {"another host", withHeader(pageRequest("GET", events), "Host", "evil.test:6000"), 403},
      {"another port", withHeader(pageRequest("GET", events), "Host", "127.0.0.1:6001"), 403},
      {"another origin", withHeader(pageRequest("GET", events), "Origin", "http://127.0.0.1:7000"),
       403},
      {"a cross-site request",
       withHeader(pageRequest("GET", events), "Sec-Fetch-Site", "cross-site"), 403},
      {"another token", pageRequest("GET", "/" + std::string(32, 'u') + "/events/0"), 0},
      {"a shorter token", pageRequest("GET", "/ttt/events/0"), 0},
      {"the page's files", pageRequest("GET", "/install.html"), 0},
      {"an unknown function", pageRequest("POST", "/" + kToken + "/call/qvNope", "[]"), 404},
      {"a call by GET", pageRequest("GET", "/" + kToken + "/call/qvSetupInfo"), 404},
      {"a script not there", pageRequest("GET", "/" + kToken + "/script/0"), 404},
      {"an unreadable index", pageRequest("GET", "/" + kToken + "/events/x"), 404},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::optional<localhttp::Response> res = p.Answer(r.req);
    // The rows with 0 fail before the header checks: a wrong or shorter token does not match, and
    // "/install.html" has no second slash to end a token segment. A call by GET does reach route,
    // where "qvSetupInfo" is then read as an index and fails, hence 404.
    if (r.status == 0) {
      EXPECT_FALSE(res.has_value());
      continue;
    }
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->Status, r.status) << res->Body;
    if (r.status == 403) {
      EXPECT_EQ(res->Body, "forbidden\n");
    }
  }
}

// The page calls a function, which runs on the prompt's thread and writes
// to the page; the page fetches each script in order and learns of the end.
TEST(BrowserPrompt, CallsRunOnThePromptsThreadAndScriptsReachThePage) {
  BrowserPrompt p(kAddr, kToken, quick());
  std::thread::id ranOn;
  // Run releases mu_ while a page function runs, which is what lets this one call Eval and Close,
  // both of which lock it.
  p.SetCalls({{"qvSetupRun", [&](const std::string& args) {
                 ranOn = std::this_thread::get_id();
                 p.Eval("window.qvProgress(1, 2, \"stop\")");
                 p.Eval("window.qvDone()");
                 // Closing inside the call does not lose its answer: Run stores the result and
                 // marks the job done before it looks at closing_ again.
                 p.Close();
                 return "{\"args\":" + args + "}";
               }}});
  std::thread::id promptThread;
  {
    Running run(p);
    // Taken before the join, after which the thread object no longer holds an id.
    promptThread = run.thread.get_id();
    // Blocks until the prompt's thread has run the function, so both scripts and the close are in
    // place before the next request.
    auto called = p.Answer(pageRequest("POST", "/" + kToken + "/call/qvSetupRun", "[true]"));
    ASSERT_TRUE(called);
    EXPECT_EQ(called->Status, 200);
    EXPECT_EQ(called->Body, "{\"args\":[true]}");
    // The content type comes first because call sets the content before Answer adds its own three
    // headers.
    EXPECT_EQ(called->Headers.front().second, "application/json");
    // With 0 scripts seen and 2 waiting this returns at once. It reports the close but does not
    // count as taking it, because 0 is less than 2, so Run stays in its two-second grace while the
    // scripts are fetched.
    auto events = p.Answer(pageRequest("GET", "/" + kToken + "/events/0"));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->Body, "{\"scripts\":2,\"closed\":true}");
    for (int i : {0, 1}) {
      auto script = p.Answer(pageRequest("GET", "/" + kToken + "/script/" + std::to_string(i)));
      ASSERT_TRUE(script);
      EXPECT_EQ(script->Status, 200);
      EXPECT_EQ(script->Body, i == 0 ? "window.qvProgress(1, 2, \"stop\")" : "window.qvDone()");
    }
    // The page has run both and takes the end: the prompt returns at once.
    auto last = p.Answer(pageRequest("GET", "/" + kToken + "/events/2"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Body, "{\"scripts\":2,\"closed\":true}");
  }
  // Safe to read only here: leaving the block joined the thread that wrote ranOn.
  EXPECT_EQ(ranOn, promptThread);
  // Once ended, calls are refused and scripts no longer taken.
  p.Eval("late()");
  auto late = p.Answer(pageRequest("POST", "/" + kToken + "/call/qvSetupRun", "[]"));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Status, 410);
  // The first two scripts hold indexes 0 and 1, so index 2 would exist if the late Eval had been
  // kept.
  EXPECT_EQ(p.Answer(pageRequest("GET", "/" + kToken + "/script/2"))->Status, 404);
}

// An events request waits for news, at most the hold.
TEST(BrowserPrompt, AnEventsRequestWaitsForTheNextScript) {
  BrowserPrompt p(kAddr, kToken,
                  {std::chrono::seconds(5), std::chrono::seconds(8), std::chrono::seconds(10)});
  Running run(p);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Eval("window.qvFailed()");
  });
  auto t0 = std::chrono::steady_clock::now();
  // The hold is 5 s and the script comes after about 100 ms, so the 4 s bound below holds only if
  // Eval wakes the waiting request.
  auto events = p.Answer(pageRequest("GET", "/" + kToken + "/events/0"));
  // Joined before the first assertion that can return early, since destroying a joinable thread
  // ends the process.
  later.join();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->Body, "{\"scripts\":1,\"closed\":false}");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  // The request after this reports 1 script seen out of 1, which takes the close and lets Run
  // return without waiting out the grace.
  p.Close();
  (void)p.Answer(pageRequest("GET", "/" + kToken + "/events/1"));
}

TEST(BrowserPrompt, APageThatFallsSilentWasClosedByTheUser) {
  BrowserPrompt p(kAddr, kToken, quick());
  Running run(p);
  ASSERT_TRUE(p.Answer(pageRequest("GET", "/" + kToken + "/events/0")));
  // The request is held for 50 ms and marks presence again as it returns; the 400 ms of silence
  // count from there. Such an end is a normal one, so Run gives no error.
  ASSERT_TRUE(World::WaitFor([&] { return run.done.load(); }));
  EXPECT_FALSE(run.err) << run.err.Message();
}

// The page asks again after a failed request: requests that fail, but keep
// coming, are a page that is there, however long they fail.
TEST(BrowserPrompt, APageWhoseRequestsFailIsStillThere) {
  BrowserPrompt p(kAddr, kToken, quick());
  Running run(p);
  // Each fails at a different step: an index past the scripts, an index that is no number, and an
  // unknown kind with a valid index.
  const std::string failing[] = {"/" + kToken + "/script/7", "/" + kToken + "/events/x",
                                 "/" + kToken + "/nothing/0"};
  // Three times the 400 ms silence, with requests about 100 ms apart. Answer notes the page's
  // presence before routing, so each 404 restarts the silence.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    auto res = p.Answer(pageRequest("GET", failing[i % 3]));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Status, 404);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(run.done.load());
  // Then the tab is closed: nothing more comes.
  ASSERT_TRUE(World::WaitFor([&] { return run.done.load(); }));
  EXPECT_FALSE(run.err) << run.err.Message();
}

TEST(BrowserPrompt, APageThatNeverComesIsNoWindow) {
  BrowserPrompt p(kAddr, kToken,
                  {std::chrono::milliseconds(50), std::chrono::milliseconds(400),
                   std::chrono::milliseconds(200)});
  // Runs on the test's own thread, as no request is coming. Until the page is first seen only
  // FirstContact, here 200 ms, can end the run; Silence plays no part.
  base::Error err = p.Run();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrNoWindow));
  EXPECT_EQ(err.Message(),
            "shell: no window could show the page: the page did not open in the browser");
}

// Without a web view, Prompt opens the page with its token in the browser
// and serves it through the caller's router until the page is closed.
TEST(Prompt, WithoutAWebViewThePageOpensInTheBrowser) {
  World world(World::Setup{.ViewsFail = true});
  shell::System sys = world.System();
  sys.PromptHold = std::chrono::milliseconds(50);
  sys.PromptSilence = std::chrono::milliseconds(400);
  // Guards route, which the router sets on the prompting thread and the page thread reads.
  std::mutex mu;
  PageRoute route;
  std::vector<bool> routed;
  auto router = [&](PageRoute r) {
    std::lock_guard lock(mu);
    routed.push_back(static_cast<bool>(r));
    route = std::move(r);
  };
  std::shared_ptr<PromptWindow> window;
  // Plays the browser on its own thread, because Prompt blocks the test's thread until the page
  // falls silent.
  std::thread page([&] {
    // The route is handed to the router before the browser is started, so once the page has been
    // opened the route is there to copy.
    ASSERT_TRUE(World::WaitFor([&] { return world.Opened().size() == 1; }));
    std::string opened = world.Opened()[0];
    const std::string prefix = "http://127.0.0.1:6000/install.html?mode=setup&bridge=";
    ASSERT_EQ(opened.substr(0, prefix.size()), prefix);
    std::string token = opened.substr(prefix.size());
    // The 24 random bytes become 32 characters of URL-safe base64, as 24 × 4 / 3 = 32.
    EXPECT_EQ(token.size(), 32u);
    PageRoute r;
    {
      std::lock_guard lock(mu);
      r = route;
    }
    ASSERT_TRUE(r);
    auto info = r(pageRequest("POST", "/" + token + "/call/qvSetupInfo", "[]"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Body, "{\"upgrade\":false}");
    EXPECT_FALSE(r(pageRequest("GET", "/install.html")));  // the caller's files
    // The user closes the tab: the page asks nothing more.
  });
  base::Error err = Prompt(
      "http://127.0.0.1:6000/install.html?mode=setup", "Quorvane", 660, 400,
      [&](const std::shared_ptr<PromptWindow>& w) {
        // Keeps the prompt alive past the end of Prompt, for the late calls at the bottom.
        window = w;
        std::map<std::string, platform::PageCall> fns;
        fns["qvSetupInfo"] = [](const std::string&) { return std::string("{\"upgrade\":false}"); };
        return fns;
      },
      router, sys);
  page.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(world.Windows(), 0);
  // The route is set once and then cleared with nullptr, after the prompt has ended.
  EXPECT_THAT(routed, ElementsAre(true, false));
  window->Eval("late()");  // harmless once the prompt has ended
  window->Close();
}

TEST(Prompt, NoWebViewAndNoBrowserIsNoWindow) {
  World world(World::Setup{.ViewsFail = true});
  shell::System sys = world.System();
  // When the browser cannot be started Run is never entered, yet the route is still cleared, so
  // routed again reads true, false.
  sys.Start = [](const std::string&, const std::vector<std::string>&) {
    return base::Error::New("exec: rundll32: not found");
  };
  std::vector<bool> routed;
  base::Error err = Prompt(
      "http://127.0.0.1:6000/install.html?mode=uninstall", "Quorvane", 660, 400, {},
      [&](PageRoute r) { routed.push_back(static_cast<bool>(r)); }, sys);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrNoWindow));
  EXPECT_THAT(
      err.Message(),
      HasSubstr("no web view runtime, and the browser could not be opened: exec: rundll32"));
  EXPECT_THAT(routed, ElementsAre(true, false));

  // Without a router Prompt gives up before it starts a browser, so nothing is recorded as opened
  // even though this fresh System has its own Start back.
  err = Prompt("http://127.0.0.1:6000/install.html", "Quorvane", 660, 400, {}, {}, world.System());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrNoWindow));
  EXPECT_TRUE(world.Opened().empty());
}

}  // namespace
}  // namespace qv::shell
