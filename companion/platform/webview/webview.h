// A window that shows a web page: the companion's main window and its
// prompt windows.
//
//   auto view = platform::NewWebView();          // or a fake in tests
//   if (!view) return view.error();
//   (*view)->SetTitle("Quorvane");
//   (*view)->Navigate(url);
//   (*view)->Run();                              // until Terminate or a close
//   view->reset();                               // destroys the window
//
// On Windows this is a native window holding the Edge WebView2 runtime. On
// Linux there is no embedded view: the page opens in the user's browser,
// the window has no native handle, and `Run` serves dispatched work until
// `Terminate`.
//
// All calls but `Dispatch` and `Terminate` belong to the thread that created
// the view; those two may be called from any thread.
//
// May use: base, platform/opener.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace qv::platform {

// How `SetSize` applies: the current size, the least size the user may
// drag the window to, or a fixed size the user cannot change.
enum class SizeHint { kNone, kMin, kFixed };

// A page function: called with the JSON text of the page's arguments,
// returns the JSON text of its result.
using PageCall = std::function<std::string(const std::string& argsJson)>;

class WebView {
 public:
  // Destroys the window; dispatched work not yet run is dropped.
  virtual ~WebView() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetSize(int width, int height, SizeHint hint) = 0;
  // The native window handle; null when there is none.
  virtual void* Window() = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Adds a script that runs before every page load.
  virtual void Init(const std::string& script) = 0;
  // Runs a script in the current page.
  virtual void Eval(const std::string& script) = 0;
  // Makes `fn` callable from the page as window[name](...).
  virtual base::Error Bind(const std::string& name, PageCall fn) = 0;
  // Runs `work` on the window's thread, inside `Run`.
  virtual void Dispatch(std::function<void()> work) = 0;
  // Serves the window's messages until `Terminate` or until the window is
  // destroyed by the user.
  virtual void Run() = 0;
  // Ends `Run`. Harmless when repeated or before `Run`.
  virtual void Terminate() = 0;
};

// Creates a web-view window. Errors: no runtime to show pages with.
using WebViewFactory = std::function<base::Result<std::unique_ptr<WebView>>()>;

// The system's web view (see the top of this file).
base::Result<std::unique_ptr<WebView>> NewWebView();

}  // namespace qv::platform
