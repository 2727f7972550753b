/*
 * Drives the shell against the fakes of a `World`, which hands out the `System` that `Run` and
 * `Prompt` work with. In the window and tray tests the shell runs on a second thread through
 * `Running`, while the test thread plays the user: it closes windows, clicks tray items and polls
 * with `WaitFor` until the effect shows. The prompt tests turn this round: `Prompt` blocks the
 * test thread, and helper threads act as the page. The world and whatever the callbacks capture
 * are declared before `Running`, so they outlive the shell's thread.
 */
#include "companion/internal/shell/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "companion/internal/icon/icon.h"
#include "companion/internal/logging/logging.h"
#include "testing/shellfake/shellfake.h"

namespace qv::shell {
namespace {

using shellfake::World;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the shell on its own thread, as the entry point runs it on the main
// thread, and ends the run when the test is done.
class Running {
 public:
  // By the time the body starts the thread, every member has been initialised, also those declared
  // after `thread_`. `sys_` has to be filled before that, as the new thread reads it.
  Running(World& world, Options opts) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    sys_ = world.System();
    // The context and the options are captured by value because they are locals of the
    // constructor, which returns while the run goes on.
    thread_ = std::thread([this, ctx, opts] {
      err_ = shell::Run(ctx, opts, sys_);
      // Set after `err_`: a test that has seen `Done()` true can then read `Err()` without a race.
      done_ = true;
    });
  }
  // Also reached when an ASSERT leaves the test early. After `Cancel()` the context is cancelled a
  // second time here, and the join keeps the test's locals alive until the shell has let go of
  // them.
  ~Running() {
    cancel_();
    thread_.join();
  }
  void Cancel() { cancel_(); }
  bool Done() const { return done_; }
  // Not guarded: read it only once `Done()` has returned true.
  base::Error Err() const { return err_; }

 private:
  base::Context::CancelFunc cancel_;
  System sys_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  base::Error err_;
};

// Sets no callbacks, so each test adds just the ones it is about. Without `FirstClose`, for
// example, a close hides the window at once.
Options options() {
  Options opts;
  opts.URL = "http://127.0.0.1:5000/token/";
  opts.Notice = "Still running in the tray. Use Quit from the tray icon to stop logging.";
  return opts;
}

TEST(Tooltip, FillsTheLineAndCutsAt127CodePoints) {
  EXPECT_EQ(Tooltip("Ready"), "Quorvane · Ready");
  std::string title(200, 'x');
  std::string got = Tooltip(title);
  // The prefix is 11 code points: 8 for the name, then a space, the dot and a space. That leaves
  // 116 of the 200 letters. The dot takes two bytes in UTF-8, so counting bytes would leave only
  // 115.
  EXPECT_EQ(got, "Quorvane · " + std::string(127 - 11, 'x'));  // "·" is one code point
  // 127 code points stay whole; the 128th is where the cut begins.
  EXPECT_EQ(Tooltip(std::string(116, 'y')), "Quorvane · " + std::string(116, 'y'));
  // 11 + 117 = 128 code points, the shortest line that is cut; it loses one letter.
  EXPECT_EQ(Tooltip(std::string(117, 'y')), "Quorvane · " + std::string(116, 'y'));
  // Never cut inside a character.
  std::string cyrillic;
  // Each letter takes two bytes. A cut at byte 127 would keep 115 bytes after the 12-byte prefix,
  // which is 57 letters and half of the next one.
  for (int i = 0; i < 130; ++i) cyrillic += "Ж";
  got = Tooltip(cyrillic);
  std::string want = "Quorvane · ";
  for (int i = 0; i < 116; ++i) want += "Ж";
  EXPECT_EQ(got, want);
}

TEST(Run, HeadlessWaitsForTheContextAndReturnsItsError) {
  World world;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the run starts, so `Run` can be called on the test's own thread without
  // blocking it.
  cancel();
  Options opts = options();
  opts.Headless = true;
  base::Error err = shell::Run(ctx, opts, world.System());
  // Only the headless run hands back the context's error; a run with a window returns none when
  // its context ends.
  EXPECT_TRUE(err.Is(base::ErrCanceled));
  EXPECT_EQ(world.Windows(), 0);
  EXPECT_FALSE(world.HasTray());
}

TEST(Run, ShowsThePageAndDressesTheTray) {
  World world;
  Options opts = options();
  opts.State = [] { return std::string("Ready"); };
  opts.Tone = [] { return std::string("on"); };
  Running run(world, opts);
  // The window count is tested first, so `Window(0)` is not asked for before that window exists.
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Window(0).Running(); }));
  ASSERT_TRUE(World::WaitFor([&] { return world.Tray().Ready(); }));
  auto& view = world.Window(0);
  EXPECT_EQ(view.Title(), "Quorvane");
  EXPECT_EQ(view.URL(), opts.URL);
  // The zero width and height became 800 by 620, and the 560 by 480 minimum is set after that; the
  // matcher checks the order too.
  EXPECT_THAT(view.Sizes(), ElementsAre("800x620 none", "560x480 min"));
  // The main window gets the frame's ordinary treatment once and never the dialog one, which
  // prompts get.
  EXPECT_EQ(world.Frame().Chromed(), 1);
  EXPECT_EQ(world.Frame().Dialogs(), 0);
  auto& tray = world.Tray();
  EXPECT_EQ(tray.Icon(), icon::Tray("on"));
  EXPECT_EQ(tray.Tooltip(), "Quorvane · Ready");
  auto items = tray.Items();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].Title, "Ready");
  // The status line is there to be read, so it cannot be chosen.
  EXPECT_FALSE(items[0].Enabled);
  EXPECT_EQ(items[1].Title, "Open Quorvane");
  EXPECT_EQ(items[1].Tooltip, "Show the companion window");
  EXPECT_EQ(items[2].Title, "Open your reports");
  EXPECT_EQ(items[2].Tooltip, "Open your reports in the browser");
  EXPECT_TRUE(items[3].Separator);
  EXPECT_EQ(items[4].Title, "Quit");
  EXPECT_EQ(items[4].Tooltip, "Stop logging and quit");
  // Unchanged status: the watcher makes no further call.
  int calls = tray.Calls();
  // The pause proves something only while the world's `StatusEvery` is well below it; at the
  // default of 2 seconds no reading would fall inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tray.Calls(), calls);
}

TEST(Run, TheTrayFollowsTheStatus) {
  World world;
  // The shell calls `State` and `Tone` from its own side while this thread changes the strings, so
  // both sides take the lock.
  std::mutex mu;
  std::string line = "Ready", tone = "on";
  Options opts = options();
  opts.State = [&] {
    std::lock_guard lock(mu);
    return line;
  };
  opts.Tone = [&] {
    std::lock_guard lock(mu);
    return tone;
  };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.HasTray() && world.Tray().Ready(); }));
  {
    std::lock_guard lock(mu);
    line = std::string(200, 'L');
    // None of the known tones, so the icon must fall back to "off".
    tone = "busy";
  }
  auto& tray = world.Tray();
  ASSERT_TRUE(World::WaitFor([&] { return tray.Icon() == icon::Tray("off"); }));
  // The menu shows the line whole, all 200 characters; only the tooltip is cut.
  ASSERT_TRUE(World::WaitFor([&] { return tray.Items()[0].Title == std::string(200, 'L'); }));
  // Read without a wait, so the tooltip has to be set no later than the menu's line.
  EXPECT_EQ(tray.Tooltip(), Tooltip(std::string(200, 'L')));
  {
    std::lock_guard lock(mu);
    // The tone changes alone here: the icon must follow even when the line stays the same.
    tone = "warn";
  }
  EXPECT_TRUE(World::WaitFor([&] { return tray.Icon() == icon::Tray("warn"); }));
}

TEST(Run, FirstCloseShowsTheNoticeThenHidesAndLaterClosesHideAtOnce) {
  World world;
  std::atomic<int> closes{0};
  Options opts = options();
  // True for the first call only: the counter is 0 then and at least 1 afterwards.
  opts.FirstClose = [&] { return closes++ == 0; };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Window(0).Running(); }));
  auto& view = world.Window(0);
  view.UserClose();
  ASSERT_TRUE(World::WaitFor([&] { return !view.Evals().empty(); }));
  // The script first checks that the page has `trayNotice`, so a page without it is left alone.
  // The notice goes in as a quoted string.
  EXPECT_EQ(view.Evals()[0],
            "window.trayNotice && window.trayNotice(\"Still running in the tray. Use Quit from "
            "the tray icon to stop logging.\");");
  EXPECT_TRUE(view.Shown());  // stays until the delayed hide
  ASSERT_TRUE(World::WaitFor([&] { return !view.Shown(); }));
  // Open from the tray: the same window comes back, restored.
  view.Minimise();
  world.Tray().Click("Open Quorvane");
  ASSERT_TRUE(World::WaitFor([&] { return view.Shown(); }));
  EXPECT_FALSE(view.Minimised());
  view.UserClose();
  ASSERT_TRUE(World::WaitFor([&] { return !view.Shown(); }));
  // Still one script: the second close hid the window without showing the notice again.
  EXPECT_EQ(view.Evals().size(), 1u);
  EXPECT_EQ(world.Windows(), 1);
}

TEST(Run, QuitWithinTheNoticeEndsTheRunAndTheHideDoesNothing) {
  World world;
  std::atomic<bool> quit{false};
  Options opts = options();
  opts.FirstClose = [] { return true; };
  opts.OnQuit = [&] { quit = true; };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Tray().Ready(); }));
  world.Window(0).UserClose();
  // Once the notice is out, the delayed hide is pending, so the Quit below lands inside the delay.
  ASSERT_TRUE(World::WaitFor([&] { return !world.Window(0).Evals().empty(); }));
  world.Tray().Click("Quit");
  ASSERT_TRUE(World::WaitFor([&] { return run.Done(); }));
  EXPECT_TRUE(quit);
  EXPECT_FALSE(run.Err()) << run.Err().Message();
  EXPECT_TRUE(world.Window(0).Destroyed());
  EXPECT_TRUE(world.Tray().Removed());
}

TEST(Run, WithoutACloseHookACloseDestroysAndOpenMakesANewWindowWithTheNotice) {
  // Without the hook the shell cannot turn a close into a hide, so the window is lost and the
  // notice has to wait for the next one.
  World world(World::Setup{.Hooks = false});
  Options opts = options();
  opts.FirstClose = [] { return true; };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Tray().Ready(); }));
  world.Window(0).UserClose();
  ASSERT_TRUE(World::WaitFor([&] { return world.Window(0).Destroyed(); }));
  world.Tray().Click("Open Quorvane");
  world.Tray().Click("Open Quorvane");  // a second request while one waits is dropped
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 2 && world.Window(1).Running(); }));
  // The notice travels as a variable set by an init script, not as a call into the page.
  EXPECT_THAT(world.Window(1).InitScripts(),
              ElementsAre("window.__trayNotice = \"Still running in the tray. Use Quit from the "
                          "tray icon to stop logging.\";"));
  // Gives a wrongly kept second request time to show up as a third window.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(world.Windows(), 2);
}

TEST(Run, TheEndOfTheContextEndsAHiddenWindowAndRemovesTheTray) {
  World world;
  std::atomic<int> reports{0};
  Options opts = options();
  opts.OpenReports = [&] { ++reports; };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Tray().Ready(); }));
  world.Tray().Click("Open your reports");
  ASSERT_TRUE(World::WaitFor([&] { return reports == 1; }));
  world.Window(0).UserClose();  // no FirstClose: hides at once
  ASSERT_TRUE(World::WaitFor([&] { return !world.Window(0).Shown(); }));
  // The window is hidden at this point, so the end of the context must reach a window that nobody
  // sees.
  run.Cancel();
  ASSERT_TRUE(World::WaitFor([&] { return run.Done(); }));
  EXPECT_FALSE(run.Err());
  EXPECT_TRUE(world.Tray().Removed());
}

TEST(Run, NoNotificationAreaLeavesTheWindowWorking) {
  World world(World::Setup{.TrayRegisters = false});
  Running run(world, options());
  ASSERT_TRUE(World::WaitFor([&] { return world.Windows() == 1 && world.Window(0).Running(); }));
  // The tray object exists but never registers; the run must not depend on it becoming ready.
  EXPECT_FALSE(world.Tray().Ready());
  world.Window(0).UserClose();
  ASSERT_TRUE(World::WaitFor([&] { return !world.Window(0).Shown(); }));
  run.Cancel();
  EXPECT_TRUE(World::WaitFor([&] { return run.Done(); }));
  EXPECT_FALSE(run.Err());
}

// Without a web view the page opens in the browser, the tray works as
// usual and says so once in the log.
TEST(Run, NoWebViewOpensThePageInTheBrowserAndKeepsTheTray) {
  World world(World::Setup{.ViewsFail = true});
  auto sink = std::make_shared<logging::MemorySink>();
  Options opts = options();
  opts.Log = logging::Logger(sink, {});
  std::atomic<int> quits{0};
  opts.OnQuit = [&] { ++quits; };
  Running run(world, opts);
  ASSERT_TRUE(World::WaitFor([&] { return world.Opened().size() == 1; }));
  EXPECT_EQ(world.Opened()[0], opts.URL);
  ASSERT_TRUE(World::WaitFor([&] { return world.HasTray() && world.Tray().Ready(); }));
  EXPECT_EQ(world.Tray().Items().size(), 5u);
  world.Tray().Click("Open Quorvane");
  ASSERT_TRUE(World::WaitFor([&] { return world.Opened().size() == 2; }));
  EXPECT_EQ(world.Opened()[1], opts.URL);
  world.Tray().Click("Quit");
  ASSERT_TRUE(World::WaitFor([&] { return run.Done(); }));
  EXPECT_FALSE(run.Err());
  // Exactly one: choosing Quit calls `OnQuit` once, also when there is no window to end.
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(world.Tray().Removed());
  EXPECT_EQ(world.Windows(), 0);
  std::vector<std::string> lines = sink->Lines();
  // The page was opened twice, but the reason is logged once.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"("level":"WARN","msg":"no window can show the page, so it )"
                                  R"(opens in the browser","component":"ui","err":"no web view )"
                                  R"(runtime")"));
}

TEST(Run, NoWebViewAndTheEndOfTheContextEndTheRun) {
  // With neither a view nor a tray, the context is the only way to end the run.
  World world(World::Setup{.TrayRegisters = false, .ViewsFail = true});
  Running run(world, options());
  ASSERT_TRUE(World::WaitFor([&] { return world.Opened().size() == 1; }));
  run.Cancel();
  ASSERT_TRUE(World::WaitFor([&] { return run.Done(); }));
  EXPECT_FALSE(run.Err());
}

TEST(Prompt, BindsThePageFunctionsAndEndsOnClose) {
  World world;
  std::shared_ptr<PromptWindow> window;
  std::thread caller, closer;
  base::Error err = Prompt(
      "http://127.0.0.1:6000/", "Quorvane", 660, 400,
      [&](const std::shared_ptr<PromptWindow>& w) {
        window = w;
        std::map<std::string, platform::PageCall> fns;
        fns["install"] = [&](const std::string& args) {
          window->Eval("done()");
          // Closing from another thread lets `install` return its answer without waiting for the
          // window to end.
          closer = std::thread([&] { window->Close(); });
          return "{\"got\":" + args + "}";
        };
        caller = std::thread([&] {
          // This thread starts before the functions have been returned and bound, so the page call
          // has to wait for the window to run.
          World::WaitFor([&] { return world.Windows() == 1 && world.Window(0).Running(); });
          // Arguments and answer are both JSON text: "[1]" is pasted in after `"got":`.
          EXPECT_EQ(world.Window(0).CallPage("install", "[1]"), "{\"got\":[1]}");
        });
        return fns;
      },
      {}, world.System());
  // The first helper thread has joined the page call; the second closed the window.
  EXPECT_FALSE(err);
  // Joined first because `closer` is assigned during the page call, which runs on this thread.
  caller.join();
  closer.join();
  auto& view = world.Window(0);
  EXPECT_TRUE(view.Destroyed());
  EXPECT_THAT(view.Sizes(), ElementsAre("660x400 fixed"));
  EXPECT_EQ(world.Frame().Dialogs(), 1);
  EXPECT_THAT(view.Evals(), ElementsAre("done()"));
  // The window's holder may still call it: nothing happens.
  window->Eval("late()");
  window->Close();
  EXPECT_THAT(view.Evals(), ElementsAre("done()"));
}

TEST(Prompt, AFailedBindIsReturned) {
  World world(World::Setup{.FailBinds = {"uninstall"}});
  base::Error err = Prompt(
      "http://127.0.0.1:6000/", "Quorvane", 660, 400,
      [](const std::shared_ptr<PromptWindow>&) {
        std::map<std::string, platform::PageCall> fns;
        fns["uninstall"] = [](const std::string&) { return std::string("null"); };
        return fns;
      },
      {}, world.System());
  ASSERT_TRUE(err);
  // The function's name is put in front of the view's own reason, so the caller can tell which
  // bind failed.
  EXPECT_EQ(err.Message(), "bind uninstall: refused");
  // The window was made before the bind was tried, so the failure has to destroy it.
  EXPECT_TRUE(world.Window(0).Destroyed());
}

}  // namespace
}  // namespace qv::shell
