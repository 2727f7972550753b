/*
 * Runs ShowSetup against fakes: a page server that only keeps its handler, a system that records
 * its calls, a window that records scripts, and a prompter that plays the page. ShowSetup hands
 * its handler to FakePages and then calls the prompter, which sends requests through that handler,
 * binds the window and calls the page functions by name. The run works on a background task, so
 * FakeWindow guards its records with a mutex and the prompter waits on it before returning. What
 * the usual prompter saw lands in Shown, which the tests check once ShowSetup has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "companion/internal/install/install.h"
#include "testing/installfake/installfake.h"

namespace qv::install {
namespace {

using ::testing::ElementsAre;

// Records what the run asks of the window; Close wakes the prompter.
class FakeWindow : public Window {
 public:
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void Eval(const std::string& script) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(script);
    cv_.notify_all();
  }
  // Waits until the window was closed or `script` was evaluated.
  bool WaitFor(const std::string& script) {
    std::unique_lock lock(mu_);
    // The whole list is searched, so a script evaluated before the call counts too. After ten
    // seconds the wait gives up and returns false, and the test's later checks fail instead of the
    // test hanging.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return closed_ || std::find(scripts_.begin(), scripts_.end(), script) != scripts_.end();
    });
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Returns a copy taken under the lock, as the run's task may still be adding scripts.
  std::vector<std::string> scripts() {
    std::lock_guard lock(mu_);
    return scripts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::string> scripts_;
};

// Stands in for the program's loopback server: keeps the handler, which
// the prompter calls as the page's requests would reach it.
struct FakePages {
  // Stays after the server is destroyed, so a test can still send a request once ShowSetup has
  // returned.
  PageHandler handler;
  bool stopped = false;
  // When set, serving fails with this error and no handler is stored.
  base::Error listenError;

  ServePages serve() {
    // Captures this, so the FakePages must outlive the options that hold the function.
    return [this](PageHandler h) -> base::Result<std::unique_ptr<PageServer>> {
      if (listenError) return base::Fail(listenError);
      handler = std::move(h);
      return std::unique_ptr<PageServer>(std::make_unique<Running>(this));
    };
  }
  struct Running : PageServer {
    explicit Running(FakePages* p) : pages(p) {}
    // ShowSetup owns the server in a local, so its return is what sets the flag.
    ~Running() override { pages->stopped = true; }
    std::string Address() const override { return "127.0.0.1:8765"; }
    FakePages* pages;
  };
};

// What the prompter of optionsFor saw, kept for the checks after ShowSetup. The window is shared
// because the run's side holds its own reference while the window is shown.
struct Shown {
  std::string url, info;
  PageAnswer page, missing;
  bool servedWhileShown = false;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

// The first header with exactly this name; empty when there is none, which is how the 404 rows
// below state that nosniff is absent.
std::string header(const PageAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.Headers) {
    if (n == name) return v;
  }
  return "";
}

// The lambdas keep the raw pointers, so pages, shown and slept must outlive the ShowSetup call.
// With press the prompter also starts the run, with the flag true, and waits for the window to
// close; without it, it only loads the page and reads the info.
SetupOptions optionsFor(const std::string& mode, std::shared_ptr<testing::RecordingSystem> sys,
                        FakePages* pages, Shown* shown, std::vector<base::Duration>* slept,
                        bool press) {
  SetupOptions o;
  o.Mode = mode;
  o.System = sys;
  // qvSetupInfo looks for the installed program in the machine's real file system, so these
  // folders must not exist there for upgrade to be false.
  o.Folders = {"/nonexistent/Programs/Quorvane", "/nonexistent/apps", "/nonexistent/data"};
  o.Self = "/dl/Quorvane-Setup.exe";
  o.Version = "0.2.66";
  o.Files = [](std::string_view path) -> std::optional<PageFile> {
    if (path != "install.html") return std::nullopt;
    return PageFile{"<!doctype html><title>install</title>", "text/html; charset=utf-8"};
  };
  o.ServePages = pages->serve();
  // Records the wait instead of sleeping. It is called on the run's task; reading the list after
  // ShowSetup is fine because ShowSetup first waits for the run. Waits of zero or less are dropped
  // before they get here.
  o.Sleep = [slept](base::Duration d) { slept->push_back(d); };
  o.Prompt = [pages, shown, press](const std::string& url, const Binder& bind, const PageRouter&) {
    shown->url = url;
    shown->servedWhileShown = pages->handler && !pages->stopped;
    // The page's own request: the address's path without its query.
    std::string rest = url.substr(url.find('/', std::string("http://").size()));
    shown->page = pages->handler({"GET", rest.substr(0, rest.find('?'))});
    shown->missing = pages->handler({"GET", "/secret.txt"});
    auto fns = bind(shown->window);
    shown->info = fns.at("qvSetupInfo")("[]");
    if (press) {
      // The argument is a JSON array whose first boolean is the flag. The call returns at once,
      // while the steps go on in the background.
      fns.at("qvSetupRun")("[true]");
      shown->window->WaitFor("window.qvDone()");
      // Close comes only after qvDone and the recorded sleep, so it is polled for up to 1000 times
      // 5 ms, 5 s in all. Returning earlier would let ShowSetup detach the window, and the run's
      // Close would no longer reach it.
      for (int i = 0; i < 1000 && !shown->window->closed(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return base::Error();
  };
  return o;
}

TEST(ShowSetupTest, ServesThePageRunsTheStepsAndCloses) {
  auto sys = std::make_shared<testing::RecordingSystem>();
  sys->startup = true;
  FakePages pages;
  Shown shown;
  std::vector<base::Duration> slept;
  ASSERT_FALSE(ShowSetup(optionsFor("setup", sys, &pages, &shown, &slept, true)));
  EXPECT_EQ(shown.url, "http://127.0.0.1:8765/install.html?mode=setup");
  // The page server runs while the window is shown and stops after it.
  EXPECT_TRUE(shown.servedWhileShown);
  EXPECT_TRUE(pages.stopped);
  EXPECT_EQ(shown.page.Status, 200);
  EXPECT_EQ(shown.page.Body, "<!doctype html><title>install</title>");
  EXPECT_EQ(header(shown.page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(shown.page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown.missing.Status, 404);
  EXPECT_EQ(shown.missing.Body, "not found\n");
  EXPECT_EQ(shown.info, "{\"upgrade\":false,\"startup\":true}");
  // The scripts come from one task, so their order is fixed: five steps counted from 1, then done.
  // Close leaves no script.
  EXPECT_THAT(
      shown.window->scripts(),
      ElementsAre("window.qvProgress(1, 5, \"stop\")", "window.qvProgress(2, 5, \"copy\")",
                  "window.qvProgress(3, 5, \"shortcut\")", "window.qvProgress(4, 5, \"register\")",
                  "window.qvProgress(5, 5, \"start\")", "window.qvDone()"));
  EXPECT_TRUE(shown.window->closed());
  // The finished state stays at least 1.2 s after the press.
  ASSERT_EQ(slept.size(), 1u);
  // The wait is the minimum less the time the run took: a run of 3 ms leaves 1197 ms. The lower
  // bound thus leaves room for a run of almost 200 ms on a slow machine.
  EXPECT_GT(slept[0], std::chrono::milliseconds(1000));
  EXPECT_LE(slept[0], std::chrono::milliseconds(1200));
}

TEST(ShowSetupTest, AFailedRunLeavesTheWindowOpen) {
  auto sys = std::make_shared<testing::RecordingSystem>();
  // The failing copy makes RunSetup return an error, so runInWindow logs it, evaluates qvFailed
  // and returns before it would close the window.
  sys->fail["CopyExe"] = base::Error::New("denied");
  FakePages pages;
  Shown shown;
  std::vector<base::Duration> slept;
  SetupOptions o = optionsFor("setup", sys, &pages, &shown, &slept, false);
  auto sink = std::make_shared<logging::MemorySink>();
  o.Log = logging::Logger(sink);
  // Copied before o.Prompt is replaced, as the new prompter calls the old one.
  Prompter inner = o.Prompt;
  // Presses the button inside the bind step and waits there, so the failure is recorded while the
  // window is still attached. The inner prompter was made without press and starts no second run.
  o.Prompt = [&](const std::string& url, const Binder& bind, const PageRouter& router) {
    return inner(
        url,
        [&](const std::shared_ptr<Window>& w) {
          auto fns = bind(w);
          fns.at("qvSetupRun")("[false]");
          shown.window->WaitFor("window.qvFailed()");
          return fns;
        },
        router);
  };
  ASSERT_FALSE(ShowSetup(o));
  EXPECT_FALSE(shown.window->closed());
  EXPECT_EQ(shown.window->scripts().back(), "window.qvFailed()");
  // The warning is logged before qvFailed is evaluated.
  EXPECT_THAT(sink->Text(), ::testing::HasSubstr("the setup did not finish"));
}

TEST(ShowSetupTest, UninstallWaitsAfterDone) {
  auto sys = std::make_shared<testing::RecordingSystem>();
  FakePages pages;
  Shown shown;
  std::vector<base::Duration> slept;
  ASSERT_FALSE(ShowSetup(optionsFor("uninstall", sys, &pages, &shown, &slept, true)));
  EXPECT_EQ(shown.url, "http://127.0.0.1:8765/install.html?mode=uninstall");
  EXPECT_THAT(shown.window->scripts(),
              ElementsAre("window.qvProgress(1, 2, \"stop\")",
                          "window.qvProgress(2, 2, \"remove\")", "window.qvDone()"));
  // Unlike the setup's wait, this one has no running time taken off, so it can be compared
  // exactly.
  EXPECT_THAT(slept, ElementsAre(std::chrono::milliseconds(1500)));
  // The run's flag is keep-settings: the data folder stays.
  for (const std::string& call : sys->Calls()) EXPECT_NE(call, "Remove /nonexistent/data");
}

// Every file of the page tree is reachable by GET and HEAD, with the type
// it has and no sniffing; anything else is a plain 404.
TEST(ShowSetupTest, ThePageServerAnswersFromThePageTree) {
  FakePages pages;
  SetupOptions o;
  o.Mode = "setup";
  // The handler strips one leading slash before it asks: "/fonts/a b.woff2" arrives as "fonts/a
  // b.woff2", and "/" as the empty path.
  o.Files = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "fonts/a b.woff2") return PageFile{"wOF2", "font/woff2"};
    if (path == "") return PageFile{"<p>index</p>", "text/html; charset=utf-8"};
    return std::nullopt;
  };
  o.ServePages = pages.serve();
  std::vector<std::pair<PageRequest, PageAnswer>> got;
  // Never binds a window, so no page function runs and System and Folders can stay unset.
  o.Prompt = [&](const std::string&, const Binder&, const PageRouter&) {
    for (PageRequest req : std::vector<PageRequest>{{"GET", "/fonts/a b.woff2"},
                                                    {"HEAD", "/fonts/a b.woff2"},
                                                    {"GET", "/"},
                                                    {"GET", "/fonts/missing.woff2"},
                                                    {"GET", "/fonts/"},
                                                    {"POST", "/fonts/a b.woff2"}}) {
      got.emplace_back(req, pages.handler(req));
    }
    return base::Error();
  };
  ASSERT_FALSE(ShowSetup(o));
  // One row for each request above, in the same order. HEAD gets the same answer as GET, and POST
  // gets a 404 for a path that exists because the tree is asked only for GET and HEAD.
  struct Want {
    int status;
    std::string type, nosniff, body;
  } want[] = {
      {200, "font/woff2", "nosniff", "wOF2"},
      {200, "font/woff2", "nosniff", "wOF2"},
      {200, "text/html; charset=utf-8", "nosniff", "<p>index</p>"},
      {404, "text/plain; charset=utf-8", "", "not found\n"},
      {404, "text/plain; charset=utf-8", "", "not found\n"},
      {404, "text/plain; charset=utf-8", "", "not found\n"},
  };
  // Fatal, since the loop indexes want by the position in got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    const auto& [req, answer] = got[i];
    SCOPED_TRACE(req.Method + " " + req.Path);
    EXPECT_EQ(answer.Status, want[i].status);
    EXPECT_EQ(header(answer, "Content-Type"), want[i].type);
    EXPECT_EQ(header(answer, "X-Content-Type-Options"), want[i].nosniff);
    EXPECT_EQ(answer.Body, want[i].body);
  }
}

// A prompter that shows the page in the browser answers the page's calls
// on the page server: its route is asked first while it is shown, and the
// page's files answer the rest; the route is gone once the window ended.
TEST(ShowSetupTest, APromptersRouteIsAskedFirstWhileTheWindowIsShown) {
  FakePages pages;
  SetupOptions o;
  o.Mode = "uninstall";
  o.Files = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "install.html") return PageFile{"<p>page</p>", "text/html; charset=utf-8"};
    return std::nullopt;
  };
  o.ServePages = pages.serve();
  std::vector<std::string> bodies;
  o.Prompt = [&](const std::string&, const Binder&, const PageRouter& router) {
    // Answers a single path; nullopt passes the request on to the page's files.
    router([](const PageRequest& req) -> std::optional<PageAnswer> {
      if (req.Path != "/tok/events/0") return std::nullopt;
      return PageAnswer{200, {{"Content-Type", "application/json"}}, "{\"scripts\":0}"};
    });
    for (const char* path : {"/tok/events/0", "/install.html"}) {
      bodies.push_back(pages.handler({"GET", path}).Body);
    }
    return base::Error();
  };
  ASSERT_FALSE(ShowSetup(o));
  EXPECT_THAT(bodies, ElementsAre("{\"scripts\":0}", "<p>page</p>"));
  // The kept handler still works, but its route was cleared when the prompter returned. The path
  // now goes to the page's files, which do not have it.
  EXPECT_EQ(pages.handler({"GET", "/tok/events/0"}).Status, 404);
}

TEST(ShowSetupTest, NoPageServerNoWindow) {
  FakePages pages;
  pages.listenError = base::Error::New("Address already in use");
  SetupOptions o;
  o.Mode = "setup";
  o.ServePages = pages.serve();
  bool prompted = false;
  o.Prompt = [&](const std::string&, const Binder&, const PageRouter&) {
    prompted = true;
    return base::Error();
  };
  // The listen error returns before the prompter is called, so no window appears without a page to
  // show.
  base::Error err = ShowSetup(o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "listen for the install window: Address already in use");
  EXPECT_FALSE(prompted);
}

}  // namespace
}  // namespace qv::install
