// The shell on Windows without a web view (this build has no WebView2 SDK):
// the system's tray and frame, under Wine on a virtual display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "companion/internal/logging/logging.h"
#include "companion/internal/shell/shell.h"
#include "testing/testkit/testkit.h"
#include "testing/traydriver/traydriver.h"

namespace qv::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only the browser's start is replaced. Everything else is the system's own, so the test finds the
// icon and works its menu from outside, as a user would.
TEST(Win32Shell, WithoutAWebViewThePageOpensInTheBrowserBesideTheTray) {
  std::mutex mu;
  std::vector<std::vector<std::string>> opened;  // the program, then its arguments
  System sys;                                    // the system's web view, tray and frame
  // Records the command instead of starting a browser. It may be called from the shell's thread,
  // so the list is guarded by `mu`.
  sys.Start = [&](const std::string& program, const std::vector<std::string>& args) {
    std::lock_guard lock(mu);
    opened.push_back({program});
    opened.back().insert(opened.back().end(), args.begin(), args.end());
    return base::Error();
  };
  auto openedCount = [&] {
    std::lock_guard lock(mu);
    return opened.size();
  };
  auto sink = std::make_shared<logging::MemorySink>();
  Options opts;
  opts.URL = "http://127.0.0.1:5000/token/";
  opts.State = [] { return std::string("Ready"); };
  opts.Log = logging::Logger(sink, {});
  std::atomic<int> quits{0};
  opts.OnQuit = [&] { ++quits; };
  // The shell's thread is the UI thread; the test acts as the user.
  struct Ui {
    // The destructor ends the run and joins, also after a failed ASSERT. `ui` is declared after
    // the list, the sink and the options, so the thread is gone before they are.
    base::Context::CancelFunc cancel;
    std::thread thread;
    base::Error err;
    std::atomic<bool> done{false};
    ~Ui() {
      cancel();
      thread.join();
    }
  } ui;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ui.cancel = cancel;
  // The context is copied into the thread because it is declared after `ui` and so destroyed
  // before `ui` joins.
  ui.thread = std::thread([&, ctx = ctx] {
    ui.err = shell::Run(ctx, opts, sys);
    // Set last, so that `err` can be read once `done` is seen true.
    ui.done = true;
  });

  ASSERT_TRUE(traydriver::WaitForIcon());
  ASSERT_TRUE(testing::WaitFor([&] { return openedCount() >= 1; }, traydriver::kPatience));
  ASSERT_EQ(openedCount(), 1u);
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(opened[0],
                ElementsAre(platform::OpenerProgram(), "url.dll,FileProtocolHandler", opts.URL));
  }

  // The whole menu in order; the empty entry is the separator.
  const std::vector<std::string> menu = {"Ready", "Open Quorvane", "Open your reports", "", "Quit"};
  base::Error chosen = traydriver::Choose(menu, "Open Quorvane");
  ASSERT_FALSE(chosen) << chosen.Message();
  ASSERT_TRUE(testing::WaitFor([&] { return openedCount() >= 2; }, traydriver::kPatience));
  ASSERT_EQ(openedCount(), 2u);
  {
    std::lock_guard lock(mu);
    // Opening from the tray runs the very same command as the start did.
    EXPECT_EQ(opened[1], opened[0]);
  }

  base::Error quit = traydriver::Choose(menu, "Quit");
  ASSERT_FALSE(quit) << quit.Message();
  ASSERT_TRUE(testing::WaitFor([&] { return ui.done.load(); }, traydriver::kPatience));
  EXPECT_FALSE(ui.err) << ui.err.Message();
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(traydriver::IconShown());
  std::vector<std::string> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the reason is compared, as the rest is left to the web view's own wording.
  EXPECT_THAT(lines[0], HasSubstr(R"("level":"WARN","msg":"no window can show the page, so it )"
                                  R"(opens in the browser","component":"ui","err":"webview: )"));
}

}  // namespace
}  // namespace qv::shell
