// The native frame around the companion's windows: colours, icons,
// centring, the close hook, and serving window messages while no window
// loop runs.
//
//   platform::PrepareWebViewBackground();     // before a web view is made
//   auto& frame = platform::SystemFrame();    // or a fake in tests
//   frame.SetIcons(hwnd);
//   frame.ApplyChrome(hwnd);                  // dark frame, centred
//
// On Windows these are the desktop window manager's attributes, the
// window-class brush and a replaced window procedure; on Linux, where the
// page shows in the browser, each call does nothing and there is no close
// hook. Failures of the native calls are ignored: older systems show their
// default frame. Every call but `Serve` takes a native window handle and
// does nothing when it is null.
//
// May use: base, platform/win32.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"

namespace qv::platform {

struct Rgba {
  uint8_t R, G, B, A;
};

// The window's ground, its title bar and the title bar's text.
inline constexpr Rgba kCanvas{0x16, 0x11, 0x0D, 0xFF};
inline constexpr Rgba kChrome{0x2A, 0x1E, 0x15, 0xFF};
inline constexpr Rgba kInk{0xF2, 0xE6, 0xCF, 0xFF};

// A colour as the window manager takes it: red in the lowest byte, then
// green and blue, the top byte zero.
uint32_t ColorRef(Rgba c);

// A colour as the web view's background setting takes it: eight upper-case
// hexadecimal digits, alpha, red, green, blue ("FF16110D" for the canvas).
std::string WebViewColor(Rgba c);

// Sets WEBVIEW2_DEFAULT_BACKGROUND_COLOR to the canvas when it is not set
// already (a value of the user's stays), so the view paints the canvas
// before the page arrives.
void PrepareWebViewBackground();

struct Rect {
  long Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct Point {
  long X = 0, Y = 0;
};

// Where a window of `width` by `height` goes to be centred on `work`: each
// offset halved with the remainder dropped, never left of or above the work
// area's edges.
Point Centre(Rect work, long width, long height);

// Show and hide of a window whose close requests are swallowed.
struct CloseHook {
  std::function<void()> Show;  // restore when minimised, else show; then to the front
  std::function<void()> Hide;
};

class Frame {
 public:
  virtual ~Frame() = default;
  // The executable's icon (group 1) as the window's small and big icons.
  virtual void SetIcons(void* window) = 0;
  // Dark mode, border, caption and caption-text colours, the canvas as the
  // class background, and centring on the nearest monitor's work area.
  virtual void ApplyChrome(void* window) = 0;
  // Removes the minimise and maximise boxes (prompt windows).
  virtual void DialogChrome(void* window) = 0;
  // Swallows every close request of `window` and calls `onClose` instead,
  // on the window's thread; when it answers true the window hides. None
  // when the window procedure cannot be replaced.
  virtual std::optional<CloseHook> InstallCloseHook(void* window,
                                                    std::function<bool()> onClose) = 0;
  // Serves this thread's window messages (the tray's hidden window) for up
  // to `d`, returning early when one was served or when `Wake` is called.
  virtual void Serve(base::Duration d) = 0;
  // Ends the `Serve` that waits now (on another thread), or the next one
  // at once: for a change that the serving thread should look at.
  virtual void Wake() = 0;
};

// The system's frame; lives as long as the program.
Frame& SystemFrame();

}  // namespace qv::platform
