// The UI thread: the companion's window, its notification-area icon, and
// the fixed-size prompt windows of setup and uninstall.
//
//   shell::Options opts{.URL = ui.URL, .OnQuit = cancel, .State = title, .Tone = tone};
//   base::Error err = shell::Run(ctx, opts);    // on the main thread, until quit
//
// `Run` shows the page in a web-view window and keeps the program alive in
// the tray when that window is closed: the first close ever shows a notice
// in the page and hides the window 4 seconds later, later closes hide it at
// once, and the tray's "Open Quorvane" brings it back. The tray's status
// line, tooltip and icon follow `State` and `Tone` within 2 seconds. Quit in
// the tray, or the end of the context, ends the run.
//
// Where the system has no notification area (Linux), the window still
// works and only the end of the context ends the run.
//
// When no web view can be made (Windows without the WebView2 runtime), the
// page opens in the default browser instead and the tray runs as usual:
// "Open Quorvane" opens the page in the browser again, Quit ends the run.
// That is logged once, at WARN, with the component "ui".
//
// A prompt window that no web view can show (none can be made, or the
// system's view is the browser itself, as on Linux) shows its page in the
// default browser: the page's bound functions become calls that it makes
// to its own server, `Eval` scripts that it fetches from there, `Close` the
// end of the page (internal/browser_prompt.h), and a page that stops asking
// counts as closed by the user. The page's server takes these requests
// through the prompt's `PageRouter`.
//
// Used by the entry point.
//
// May use: base, platform/crypto, platform/opener, platform/tray, platform/webview,
// platform/window, copygen, icon, localhttp, logging, ui.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/localhttp/localhttp.h"
#include "companion/internal/logging/logging.h"
#include "companion/platform/opener/opener.h"
#include "companion/platform/tray/tray.h"
#include "companion/platform/webview/webview.h"
#include "companion/platform/window/window.h"

namespace qv::shell {

struct Options {
  std::string URL;                     // the page's address
  std::string Title;                   // "Quorvane" when empty
  bool Headless = false;               // no window and no tray
  int Width = 0;                       // 800 when 0
  int Height = 0;                      // 620 when 0
  std::function<void()> OnQuit;        // the tray's Quit was chosen
  std::function<std::string()> State;  // the status line; `Title` when empty
  std::function<std::string()> Tone;   // "on", "warn", "bad", else off; "off" when empty
  std::function<void()> OpenReports;   // the tray's "Open your reports"
  std::function<bool()> FirstClose;    // true only for the first close ever
  std::string Notice;                  // shown in the page at the first close
  logging::Logger Log;                 // discards when empty
};

// The platform facilities the shell drives; the system's by default, fakes
// in tests.
struct System {
  platform::WebViewFactory NewWebView = platform::NewWebView;
  std::function<std::unique_ptr<platform::Tray>()> NewTray = platform::NewTray;
  platform::Frame* Frame = &platform::SystemFrame();
  // Starts the desktop's opener on the page where no web view can be made.
  platform::Starter Start = platform::StartProgram;
  // How long the first close's notice stays before the window hides, and
  // how often the tray reads the status again (shorter in tests).
  base::Duration NoticeDelay = std::chrono::seconds(4);
  base::Duration StatusEvery = std::chrono::seconds(2);
  // A prompt shown in the browser: how long the page's wait for news is
  // held, how long a page may stay silent before it counts as closed (more
  // than the hold), and how long the browser has to bring the page up.
  base::Duration PromptHold = std::chrono::seconds(2);
  base::Duration PromptSilence = std::chrono::seconds(8);
  base::Duration PromptFirstContact = std::chrono::minutes(2);
};

// "shell: no window could show the page": no web view could be made, and
// the page could not be shown in the browser either. Returned wrapped by
// `Prompt`, tested with Is.
extern const base::Error ErrNoWindow;

// Headless: waits until `ctx` ends and returns its error. Otherwise runs the
// window and the tray on the calling thread until Quit or the end of `ctx`
// and returns no error.
base::Error Run(const base::Context& ctx, Options opts, const System& sys = System());

// A prompt window's operations for the background work behind its page.
// Both may be called from any thread, also after `Prompt` has returned:
// once the window has gone they do nothing.
class PromptWindow {
 public:
  virtual ~PromptWindow() = default;
  // Ends the prompt window.
  virtual void Close() = 0;
  // Runs `script` in its page.
  virtual void Eval(const std::string& script) = 0;
};

// Given the window (which its holders may keep), the page functions to
// bind, by name.
using PromptBinder = std::function<std::map<std::string, platform::PageCall>(
    const std::shared_ptr<PromptWindow>& window)>;

// Answers a request to the page's server when it is the prompt's own;
// nullopt for the others (the page's files). Runs on the server's threads.
using PageRoute =
    std::function<std::optional<localhttp::Response>(const localhttp::Request& request)>;
// Has the page's server ask `route` first for every request from now on;
// an empty route ends that. The prompt ends it before it returns.
using PageRouter = std::function<void(PageRoute route)>;

// Shows one fixed-size prompt window on `url` (an http address on the
// loopback host, served by the caller) and returns when it has closed (by
// the user or by `PromptWindow::Close`). A failed bind destroys the window
// and is returned. Where no web view can show it, the page opens in the
// browser and reaches the program through `router` (see the top of this
// file); without a router, or when the browser cannot be started or never
// brings the page up, the error wraps ErrNoWindow.
base::Error Prompt(const std::string& url, const std::string& title, int width, int height,
                   const PromptBinder& bind, const PageRouter& router = {},
                   const System& sys = System());

// The tray's tooltip for a status line: "Quorvane · {line}", cut to its
// first 127 code points when it has 128 or more.
std::string Tooltip(std::string_view line);

}  // namespace qv::shell
