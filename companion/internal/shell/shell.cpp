#include "companion/internal/shell/shell.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/tasks.h"
#include "base/url.h"
#include "base/utf8.h"
#include "companion/internal/copygen/copygen.h"
#include "companion/internal/icon/icon.h"
#include "companion/internal/shell/internal/browser_prompt.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/ui/copytext.h"

namespace qv::shell {

const base::Error ErrNoWindow = base::Error::New("shell: no window could show the page");

namespace {

constexpr int kMinWidth = 560;
constexpr int kMinHeight = 480;
constexpr size_t kTooltipMax = 127;  // code points

std::string jsonString(std::string_view text) {
  std::string out;
  base::AppendJsonString(&out, text);
  return out;
}

enum class Click { kOpen, kReports, kQuit };

// One run of the main window and the tray (see Run).
class MainLoop {
 public:
  MainLoop(const base::Context& ctx, Options opts, const System& sys)
      : ctx_(ctx), opts_(std::move(opts)), sys_(sys), log_(opts_.Log.With({{"component", "ui"}})) {
    auto [quitCtx, closeQuit] = base::Context::WithCancel(ctx_);
    quitCtx_ = quitCtx;
    closeQuit_ = closeQuit;
  }

  base::Error Run() {
    tray_ = sys_.NewTray();
    // No notification area: the window works as usual and nothing shows
    // it again once hidden; only the end of the context ends the run.
    platform::Tray* tray = tray_.get();  // stays valid until the ready task has ended
    (void)tray_->Register([this, tray] { ready(*tray); }, [] {});
    spawn([this] {
      (void)quitCtx_.Wait(base::Duration::max());
      quit();
    });
    base::Error failure = windowLoop();
    closeQuitSignal();  // from here on, no task of ours starts
    tray_->Quit();
    tasks_.Stop();
    tray_.reset();  // waits for a ready callback still running
    return failure;
  }

 private:
  // Starts a task joined at the end of the run; none once the run ends.
  void spawn(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (quitClosed_) return;
    (void)tasks_.Go(std::move(task));
  }

  void closeQuitSignal() {
    {
      std::lock_guard lock(mu_);
      quitClosed_ = true;
      cv_.notify_all();
    }
    sys_.Frame->Wake();  // a waitForReopen sees it at once
    closeQuit_();
  }

  // Closes the quit signal and ends the current window's loop, removing the
  // tray icon on the window's thread. Harmless when repeated.
  void quit() {
    closeQuitSignal();
    std::lock_guard lock(mu_);
    if (current_ != nullptr) {
      platform::WebView* view = current_;
      platform::Tray* tray = tray_.get();
      view->Dispatch([view, tray] {
        tray->Quit();
        view->Terminate();
      });
    }
  }

  void show() {
    std::lock_guard lock(mu_);
    if (current_ != nullptr && showFn_) {
      current_->Dispatch(showFn_);
      return;
    }
    reopen_ = true;  // a queue of one: a waiting request makes this a no-op
    cv_.notify_all();
    sys_.Frame->Wake();
  }

  std::string state() const { return opts_.State ? opts_.State() : opts_.Title; }
  std::string tone() const { return opts_.Tone ? opts_.Tone() : std::string("off"); }

  void push(Click click) {
    std::lock_guard lock(mu_);
    clicks_.push_back(click);
    cv_.notify_all();
  }

  // The tray's icon exists: dress it, then follow the status and the menu.
  void ready(platform::Tray& tray) {
    std::string line = state();
    std::string toneNow = tone();
    tray.SetIcon(icon::Tray(toneNow));
    tray.SetTooltip(Tooltip(line));
    int status = tray.AddItem(line, line, nullptr);
    tray.Disable(status);
    tray.AddItem(std::string(copytext::Text("trayOpen")),
                 std::string(copytext::Text("trayOpenTip")), [this] { push(Click::kOpen); });
    tray.AddItem(std::string(copytext::Text("reportsOpen")),
                 std::string(copytext::Text("trayReportsTip")), [this] { push(Click::kReports); });
    tray.AddSeparator();
    tray.AddItem(std::string(copytext::Text("trayQuit")),
                 std::string(copytext::Text("trayQuitTip")), [this] { push(Click::kQuit); });
    spawn([this, &tray, status, line, toneNow] { watchStatus(tray, status, line, toneNow); });
    spawn([this] { serveMenu(); });
  }

  void watchStatus(platform::Tray& tray, int status, std::string line, std::string toneNow) {
    while (!quitCtx_.Wait(sys_.StatusEvery)) {
      std::string nextLine = state();
      std::string nextTone = tone();
      if (nextLine != line) {
        tray.SetTooltip(Tooltip(nextLine));
        tray.SetTitle(status, nextLine);
        line = std::move(nextLine);
      }
      if (nextTone != toneNow) {
        tray.SetIcon(icon::Tray(nextTone));
        toneNow = std::move(nextTone);
      }
    }
  }

  void serveMenu() {
    for (;;) {
      Click click;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return quitClosed_ || !clicks_.empty(); });
        if (quitClosed_) return;  // the context watcher has called quit
        click = clicks_.front();
        clicks_.pop_front();
      }
      switch (click) {
        case Click::kOpen:
          show();
          break;
        case Click::kReports:
          if (opts_.OpenReports) opts_.OpenReports();
          break;
        case Click::kQuit:
          if (opts_.OnQuit) opts_.OnQuit();
          quit();
          return;
      }
    }
  }

  // The close handler of the window `gen`; true hides it now.
  bool onClose(platform::WebView* view, uint64_t gen) {
    if (!opts_.FirstClose) return true;
    if (opts_.FirstClose() && !opts_.Notice.empty()) {
      view->Eval("window.trayNotice && window.trayNotice(" + jsonString(opts_.Notice) + ");");
      spawn([this, gen] {
        if (quitCtx_.Wait(sys_.NoticeDelay)) return;  // quit in the meantime
        std::lock_guard lock(mu_);
        if (current_ != nullptr && generation_ == gen && hideFn_) current_->Dispatch(hideFn_);
      });
      return false;
    }
    return true;
  }

  base::Error windowLoop() {
    const std::string title = opts_.Title.empty() ? std::string("Quorvane") : opts_.Title;
    const int width = opts_.Width > 0 ? opts_.Width : 800;
    const int height = opts_.Height > 0 ? opts_.Height : 620;
    bool noticePending = false;
    for (;;) {
      platform::PrepareWebViewBackground();
      auto made = sys_.NewWebView();
      if (!made) return browserLoop(made.error());
      std::unique_ptr<platform::WebView> view = std::move(*made);
      void* window = view->Window();
      view->SetTitle(title);
      sys_.Frame->SetIcons(window);
      view->SetSize(width, height, platform::SizeHint::kNone);
      view->SetSize(kMinWidth, kMinHeight, platform::SizeHint::kMin);
      sys_.Frame->ApplyChrome(window);
      if (noticePending && !opts_.Notice.empty()) {
        view->Init("window.__trayNotice = " + jsonString(opts_.Notice) + ";");
        noticePending = false;
      }
      uint64_t gen;
      {
        std::lock_guard lock(mu_);
        gen = ++generation_;
      }
      platform::WebView* raw = view.get();
      std::optional<platform::CloseHook> hook =
          sys_.Frame->InstallCloseHook(window, [this, raw, gen] { return onClose(raw, gen); });
      view->Navigate(opts_.URL);
      {
        std::lock_guard lock(mu_);
        current_ = raw;
        showFn_ = hook ? hook->Show : nullptr;
        hideFn_ = hook ? hook->Hide : nullptr;
      }
      if (quitCtx_.Done()) view->Terminate();
      view->Run();
      {
        std::lock_guard lock(mu_);
        current_ = nullptr;
        showFn_ = nullptr;
        hideFn_ = nullptr;
      }
      view.reset();
      if (quitCtx_.Done()) return {};
      // Only a window destroyed by a close (no hook) gets here.
      if (opts_.FirstClose && opts_.FirstClose()) noticePending = true;
      if (!waitForReopen()) return {};
    }
  }

  // No web view: the page opens in the browser, now and at each reopen
  // request, until the run ends.
  base::Error browserLoop(const base::Error& why) {
    log_.Warn("no window can show the page, so it opens in the browser", {{"err", why}});
    while (!quitCtx_.Done()) {
      if (base::Error err = sys_.Start(platform::OpenerProgram(), platform::OpenerArgs(opts_.URL)))
        log_.Warn("could not open the page in the browser", {{"err", err}});
      if (!waitForReopen()) break;
    }
    return {};
  }

  // Waits for a reopen request (true) or the end of the run (false), serving
  // the tray's window messages meanwhile: asleep until a message comes or
  // either of them wakes the frame.
  bool waitForReopen() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (quitClosed_ || ctx_.Done()) return false;
        if (reopen_) {
          reopen_ = false;
          return true;
        }
      }
      sys_.Frame->Serve(std::chrono::hours(24));
    }
  }

  base::Context ctx_;
  base::Context quitCtx_;  // ends at quit or with ctx_
  base::Context::CancelFunc closeQuit_;
  Options opts_;
  const System& sys_;
  logging::Logger log_;
  std::unique_ptr<platform::Tray> tray_;

  std::mutex mu_;  // guards what follows; never held across a window loop
  std::condition_variable cv_;
  platform::WebView* current_ = nullptr;
  uint64_t generation_ = 0;
  std::function<void()> showFn_;
  std::function<void()> hideFn_;
  bool reopen_ = false;
  bool quitClosed_ = false;
  std::deque<Click> clicks_;
  base::TaskGroup tasks_;  // Go under mu_ (the group's lock is innermost)
};

base::Error noWindow(const std::string& why) {
  return base::Error::Wrap(ErrNoWindow.Message() + ": " + why, ErrNoWindow);
}

// The prompt in the browser: the page at `url` with its token, reaching the
// program through `router`, until it closes.
base::Error browserPrompt(const std::string& url, const PromptBinder& bind,
                          const PageRouter& router, const System& sys, const base::Error& why) {
  if (!router) return noWindow(why.Message() + ", and the page has no way to the program");
  auto u = base::ParseURL(url);
  if (!u || u->Scheme != "http" || u->Hostname() != "127.0.0.1" || u->Port().empty()) {
    return noWindow(why.Message() + ", and " + url + " is not a loopback page");
  }
  auto token = platform::RandomURLToken(24);
  if (!token) return noWindow(why.Message() + ": " + token.error().Message());
  auto prompt = std::make_shared<BrowserPrompt>(
      u->Host, *token,
      BrowserPrompt::Timing{sys.PromptHold, sys.PromptSilence, sys.PromptFirstContact});
  if (bind) prompt->SetCalls(bind(prompt));
  router([prompt](const localhttp::Request& req) { return prompt->Answer(req); });
  const std::string page = url +
                           (u->RawQuery.empty() && url.find('?') == std::string::npos ? "?" : "&") +
                           "bridge=" + *token;
  base::Error err;
  if (base::Error started = sys.Start(platform::OpenerProgram(), platform::OpenerArgs(page))) {
    err = noWindow(why.Message() + ", and the browser could not be opened: " + started.Message());
  } else {
    err = prompt->Run();
  }
  prompt->Close();
  router(nullptr);
  return err;
}

// The prompt window as its background work sees it; detached once the
// window is gone, after which both calls do nothing.
class PromptHandle : public PromptWindow {
 public:
  explicit PromptHandle(platform::WebView* view) : view_(view) {}
  void Close() override {
    std::lock_guard lock(mu_);
    if (view_ != nullptr) view_->Dispatch([v = view_] { v->Terminate(); });
  }
  void Eval(const std::string& script) override {
    std::lock_guard lock(mu_);
    if (view_ != nullptr) view_->Dispatch([v = view_, script] { v->Eval(script); });
  }
  void Detach() {
    std::lock_guard lock(mu_);
    view_ = nullptr;
  }

 private:
  std::mutex mu_;
  platform::WebView* view_;
};

}  // namespace

base::Error Run(const base::Context& ctx, Options opts, const System& sys) {
  if (opts.Headless) return ctx.Wait(base::Duration::max());
  MainLoop loop(ctx, std::move(opts), sys);
  return loop.Run();
}

base::Error Prompt(const std::string& url, const std::string& title, int width, int height,
                   const PromptBinder& bind, const PageRouter& router, const System& sys) {
  platform::PrepareWebViewBackground();
  auto made = sys.NewWebView();
  if (!made) return browserPrompt(url, bind, router, sys, made.error());
  std::unique_ptr<platform::WebView> view = std::move(*made);
  void* window = view->Window();
  if (window == nullptr) {
    // The system's view is the browser itself, which cannot call the program.
    view.reset();
    return browserPrompt(url, bind, router, sys,
                         base::Error::New("this system shows pages in the browser"));
  }
  view->SetTitle(title);
  sys.Frame->SetIcons(window);
  view->SetSize(width, height, platform::SizeHint::kFixed);
  sys.Frame->ApplyChrome(window);
  sys.Frame->DialogChrome(window);
  auto handle = std::make_shared<PromptHandle>(view.get());
  if (bind) {
    for (auto& [name, fn] : bind(handle)) {
      if (base::Error err = view->Bind(name, fn)) {
        handle->Detach();
        return err;
      }
    }
  }
  view->Navigate(url);
  view->Run();
  handle->Detach();
  return {};
}

std::string Tooltip(std::string_view line) {
  std::string text = copygen::Fill(copytext::Text("trayTooltip"), {{"{line}", line}});
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (++count > kTooltipMax) {
      // Reached only when the whole text has 128 or more code points.
      text.resize(i);
      break;
    }
    uint32_t rune;
    size_t length = base::DecodeRune(text, i, &rune);
    i += length == 0 ? 1 : length;  // a stray byte counts as one
  }
  return text;
}

}  // namespace qv::shell
