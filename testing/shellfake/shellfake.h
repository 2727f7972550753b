// Fakes of the web view, the tray and the window frame that run the
// shell's state machine in tests, and record what was asked of them.
//
//   shellfake::World world;                      // hooks on, tray registers
//   std::thread ui([&] { shell::Run(ctx, opts, world.System()); });
//   world.WaitFor([&] { return world.Windows() == 1; });
//   world.Window(0).UserClose();                 // as the user's close button
//
// May use: base, platform/opener, shell, testkit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "companion/internal/shell/shell.h"
#include "companion/platform/opener/opener.h"

namespace qv::shellfake {

// The shell owns a proxy of each view; the view itself stays with the World
// so that tests can read it after the shell has destroyed it.
class FakeView : public platform::WebView {
 public:
  void SetTitle(const std::string& title) override;
  void SetSize(int width, int height, platform::SizeHint hint) override;
  void* Window() override { return this; }
  void Navigate(const std::string& url) override;
  void Init(const std::string& script) override;
  void Eval(const std::string& script) override;
  base::Error Bind(const std::string& name, platform::PageCall fn) override;
  void Dispatch(std::function<void()> work) override;
  void Run() override;
  void Terminate() override;

  // The user's close button: dispatched onto the window's loop; a hooked
  // window asks its close handler, an unhooked one is destroyed.
  void UserClose();
  // The user minimises the window.
  void Minimise();
  // Calls a bound page function as the page would.
  std::string CallPage(const std::string& name, const std::string& args);

  // What happened to the window (guarded; read with the accessors).
  std::string Title() const;
  std::string URL() const;
  std::vector<std::string> InitScripts() const;
  std::vector<std::string> Evals() const;
  std::vector<std::string> Sizes() const;  // "800x620 none", "560x480 min", ...
  bool Shown() const;
  bool Minimised() const;
  bool Running() const;
  bool Destroyed() const;

 private:
  friend class FakeFrame;
  friend class World;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool ended_ = false, running_ = false, destroyed_ = false;
  bool shown_ = true, minimised_ = false;
  std::string title_, url_;
  std::vector<std::string> inits_, evals_, sizes_;
  std::map<std::string, platform::PageCall> binds_;
  std::vector<std::string> failBinds_;
  std::function<bool()> onClose_;
  std::function<void()> onDestroy_;
};

class FakeTray : public platform::Tray {
 public:
  explicit FakeTray(bool registers) : registers_(registers) {}
  ~FakeTray() override { Shutdown(); }
  // What the shell's destroying the tray does: waits for the ready task.
  void Shutdown();
  base::Error Register(std::function<void()> ready, std::function<void()> exit) override;
  void SetIcon(std::string_view ico) override;
  void SetTooltip(const std::string& text) override;
  int AddItem(const std::string& title, const std::string& tooltip,
              std::function<void()> onClick) override;
  void Disable(int item) override;
  void SetTitle(int item, const std::string& title) override;
  void AddSeparator() override;
  void Quit() override;

  struct Item {
    std::string Title, Tooltip;
    bool Enabled = true;
    bool Separator = false;
  };
  // Chooses the menu item titled `title`, as the user would.
  void Click(const std::string& title);
  std::vector<Item> Items() const;
  std::string Tooltip() const;
  std::string Icon() const;  // the ICO bytes last set
  int Calls() const;         // icon, tooltip and item calls so far
  bool Removed() const;
  bool Ready() const;

 private:
  bool registers_;
  mutable std::mutex mu_;
  std::thread readyTask_;
  bool ready_ = false, removed_ = false;
  int calls_ = 0;
  std::string tooltip_, icon_;
  std::vector<Item> items_;
  std::vector<std::function<void()>> clicks_;
};

class FakeFrame : public platform::Frame {
 public:
  explicit FakeFrame(bool hooks) : hooks_(hooks) {}
  void SetIcons(void*) override {}
  void ApplyChrome(void*) override;
  void DialogChrome(void*) override;
  std::optional<platform::CloseHook> InstallCloseHook(void* window,
                                                      std::function<bool()> onClose) override;
  void Serve(base::Duration d) override;
  void Wake() override;
  int Chromed() const { return chromed_; }
  int Dialogs() const { return dialogs_; }

 private:
  bool hooks_;
  std::atomic<int> chromed_{0}, dialogs_{0};
  std::mutex wakeMu_;
  std::condition_variable woke_;
  bool woken_ = false;
};

// The fakes together, with the views made so far.
class World {
 public:
  struct Setup {
    bool Hooks = true;                   // the close hook can be installed
    bool TrayRegisters = true;           // the notification area exists
    bool ViewsFail = false;              // no web view can be made
    std::vector<std::string> FailBinds;  // page functions whose bind fails
  };
  World() : World(Setup{}) {}
  explicit World(Setup setup);

  // The shell's system, with short delays for the notice and the status.
  shell::System System();

  int Windows() const;      // views made so far
  FakeView& Window(int i);  // the i-th view made (kept after destroy)
  FakeTray& Tray();         // the tray (valid once Run has made it)
  bool HasTray() const;
  FakeFrame& Frame() { return frame_; }
  // The links the shell opened in the browser (the opener's last argument).
  std::vector<std::string> Opened() const;

  // Polls `done` until it holds; false after a minute (Wine on a busy
  // machine is slow).
  static bool WaitFor(const std::function<bool()>& done);

 private:
  Setup setup_;
  FakeFrame frame_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FakeView>> views_;
  std::shared_ptr<FakeTray> tray_;
  std::vector<std::string> opened_;
};

}  // namespace qv::shellfake
