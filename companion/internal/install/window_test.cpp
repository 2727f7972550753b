#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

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
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return closed_ || std::find(scripts_.begin(), scripts_.end(), script) != scripts_.end();
    });
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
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

struct Shown {
  std::string url, page, info;
  FakeWindow window;
};

SetupOptions optionsFor(const std::string& mode, std::shared_ptr<testing::RecordingSystem> sys,
                        Shown* shown, std::vector<base::Duration>* slept, bool press) {
  SetupOptions o;
  o.Mode = mode;
  o.System = sys;
  o.Folders = {"/nonexistent/Programs/Quorvane", "/nonexistent/apps", "/nonexistent/data"};
  o.Self = "/dl/Quorvane-Setup.exe";
  o.Version = "0.2.66";
  o.Files = [](std::string_view path) -> std::optional<PageFile> {
    if (path != "install.html") return std::nullopt;
    return PageFile{"<!doctype html><title>install</title>", "text/html; charset=utf-8"};
  };
  o.Sleep = [slept](base::Duration d) { slept->push_back(d); };
  o.Prompt = [shown, press](const std::string& url, const Binder& bind) {
    shown->url = url;
    std::string rest = url.substr(std::string("http://").size());
    std::string hostPort = rest.substr(0, rest.find('/'));
    httplib::Client http("http://" + hostPort);
    if (auto res = http.Get(rest.substr(rest.find('/')))) shown->page = res->body;
    if (auto missing = http.Get("/secret.txt"); !missing || missing->status != 404) {
      return base::Error::New("a missing file was served");
    }
    auto fns = bind(shown->window);
    shown->info = fns.at("qvSetupInfo")("[]");
    if (press) {
      fns.at("qvSetupRun")("[true]");
      shown->window.WaitFor("window.qvDone()");
      for (int i = 0; i < 1000 && !shown->window.closed(); i++) {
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
  Shown shown;
  std::vector<base::Duration> slept;
  ASSERT_FALSE(ShowSetup(optionsFor("setup", sys, &shown, &slept, true)));
  EXPECT_THAT(shown.url,
              ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/install\\.html\\?mode=setup"));
  EXPECT_EQ(shown.page, "<!doctype html><title>install</title>");
  EXPECT_EQ(shown.info, "{\"upgrade\":false,\"startup\":true}");
  EXPECT_THAT(
      shown.window.scripts(),
      ElementsAre("window.qvProgress(1, 5, \"stop\")", "window.qvProgress(2, 5, \"copy\")",
                  "window.qvProgress(3, 5, \"shortcut\")", "window.qvProgress(4, 5, \"register\")",
                  "window.qvProgress(5, 5, \"start\")", "window.qvDone()"));
  EXPECT_TRUE(shown.window.closed());
  // The finished state stays at least 1.2 s after the press.
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_GT(slept[0], std::chrono::milliseconds(1000));
  EXPECT_LE(slept[0], std::chrono::milliseconds(1200));
}

TEST(ShowSetupTest, AFailedRunLeavesTheWindowOpen) {
  auto sys = std::make_shared<testing::RecordingSystem>();
  sys->fail["CopyExe"] = base::Error::New("denied");
  Shown shown;
  std::vector<base::Duration> slept;
  SetupOptions o = optionsFor("setup", sys, &shown, &slept, false);
  auto sink = std::make_shared<logging::MemorySink>();
  o.Log = logging::Logger(sink);
  Prompter inner = o.Prompt;
  o.Prompt = [&](const std::string& url, const Binder& bind) {
    return inner(url, [&](Window& w) {
      auto fns = bind(w);
      fns.at("qvSetupRun")("[false]");
      shown.window.WaitFor("window.qvFailed()");
      return fns;
    });
  };
  ASSERT_FALSE(ShowSetup(o));
  EXPECT_FALSE(shown.window.closed());
  EXPECT_EQ(shown.window.scripts().back(), "window.qvFailed()");
  EXPECT_THAT(sink->Text(), ::testing::HasSubstr("the setup did not finish"));
}

TEST(ShowSetupTest, UninstallWaitsAfterDone) {
  auto sys = std::make_shared<testing::RecordingSystem>();
  Shown shown;
  std::vector<base::Duration> slept;
  ASSERT_FALSE(ShowSetup(optionsFor("uninstall", sys, &shown, &slept, true)));
  EXPECT_THAT(shown.window.scripts(),
              ElementsAre("window.qvProgress(1, 2, \"stop\")",
                          "window.qvProgress(2, 2, \"remove\")", "window.qvDone()"));
  EXPECT_THAT(slept, ElementsAre(std::chrono::milliseconds(1500)));
  // The run's flag is keep-settings: the data folder stays.
  for (const std::string& call : sys->Calls()) EXPECT_NE(call, "Remove /nonexistent/data");
}

}  // namespace
}  // namespace qv::install
