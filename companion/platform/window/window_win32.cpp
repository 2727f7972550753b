/*
 * Dresses native windows through the desktop window manager and the window class, intercepts their
 * close requests, and pumps messages for a thread that has no loop of its own. The close hook
 * replaces the window's procedure and keeps its state in a window property, so closeHookProc can
 * find it from the handle alone; that state lives until the window is destroyed. Serve and Wake
 * share one event, which lets another thread cut a wait short.
 */
#include <windows.h>
//
#include <dwmapi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "companion/platform/win32/win32.h"
#include "companion/platform/window/window.h"

namespace qv::platform {
namespace {

// The desktop window manager's attributes, by number: older SDK headers
// lack the names of the later ones.
constexpr DWORD kDarkMode = 20;
constexpr DWORD kBorderColor = 34;
constexpr DWORD kCaptionColor = 35;
constexpr DWORD kTextColor = 36;

constexpr wchar_t kHookProp[] = L"QuorvaneCloseHook";

struct HookData {
  WNDPROC previous = nullptr;
  std::function<bool()> onClose;
};

LRESULT CALLBACK closeHookProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* data = static_cast<HookData*>(GetPropW(hwnd, kHookProp));
  // InstallCloseHook sets the property before it replaces the procedure, so a hooked window has
  // its data from the first message on.
  if (data == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  WNDPROC previous = data->previous;
  if (msg == WM_CLOSE) {
    if (data->onClose()) ShowWindow(hwnd, SW_HIDE);
    // The previous procedure never sees WM_CLOSE, so its default of destroying the window does not
    // happen, whatever onClose answers.
    return 0;
  }
  // The last message a window receives, hence the place to undo the hook and free its data. The
  // previous procedure was copied out above because it is still called after the delete.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(hwnd, kHookProp);
    delete data;
  }
  return CallWindowProcW(previous, hwnd, msg, wp, lp);
}

class Win32Frame : public Frame {
 public:
  void SetIcons(void* window) override {
    HWND hwnd = static_cast<HWND>(window);
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (hwnd == nullptr || module == nullptr) return;
    auto load = [&](int cx, int cy) {
      return LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(cx),
                        GetSystemMetrics(cy), 0);
    };
    // If the executable has no such icon, the load gives null and the window keeps the one it has.
    if (HANDLE small = load(SM_CXSMICON, SM_CYSMICON))
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (HANDLE big = load(SM_CXICON, SM_CYICON))
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }

  void ApplyChrome(void* window) override {
    HWND hwnd = static_cast<HWND>(window);
    if (hwnd == nullptr) return;
    BOOL dark = TRUE;
    DwmSetWindowAttribute(hwnd, kDarkMode, &dark, sizeof dark);
    COLORREF border = ColorRef(kCanvas), caption = ColorRef(kChrome), text = ColorRef(kInk);
    DwmSetWindowAttribute(hwnd, kBorderColor, &border, sizeof border);
    DwmSetWindowAttribute(hwnd, kCaptionColor, &caption, sizeof caption);
    DwmSetWindowAttribute(hwnd, kTextColor, &text, sizeof text);
    // The brush belongs to the window class, so other windows of that class get it too. The class
    // goes on using it, so it must not be deleted here.
    if (HBRUSH brush = CreateSolidBrush(ColorRef(kCanvas)))
      SetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT rect{};
    // Without a work area or a window size there is nothing to centre by, and the window stays
    // where it is.
    if (!GetMonitorInfoW(monitor, &info) || !GetWindowRect(hwnd, &rect)) return;
    Point at = Centre({info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom},
                      rect.right - rect.left, rect.bottom - rect.top);
    // SWP_NOSIZE makes the two zeros for the size ignored; the window is only moved.
    SetWindowPos(hwnd, nullptr, static_cast<int>(at.X), static_cast<int>(at.Y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void DialogChrome(void* window) override {
    HWND hwnd = static_cast<HWND>(window);
    if (hwnd == nullptr) return;
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR{WS_MINIMIZEBOX | WS_MAXIMIZEBOX});
    // Windows caches the frame, so a changed style shows only after SWP_FRAMECHANGED.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  std::optional<CloseHook> InstallCloseHook(void* window, std::function<bool()> onClose) override {
    HWND hwnd = static_cast<HWND>(window);
    // A second hook is refused: its previous procedure would be closeHookProc itself, which would
    // then call itself without end.
    if (hwnd == nullptr || GetPropW(hwnd, kHookProp) != nullptr) return std::nullopt;
    auto data = std::make_unique<HookData>();
    data->onClose = std::move(onClose);
    if (!SetPropW(hwnd, kHookProp, data.get())) return std::nullopt;
    // SetWindowLongPtrW returns the old value, and 0 can be a valid one. Only a cleared error code
    // tells that from a failure.
    SetLastError(0);
    LONG_PTR previous =
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&closeHookProc));
    if (previous == 0 && GetLastError() != 0) {
      // The unique_ptr frees the data on return, so the property must not go on pointing at it.
      RemovePropW(hwnd, kHookProp);
      return std::nullopt;
    }
    data->previous = reinterpret_cast<WNDPROC>(previous);
    data.release();  // freed when the window is destroyed
    CloseHook hook;
    // Both functions hold only the window handle, not the frame or the hook data.
    hook.Show = [hwnd] {
      ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(hwnd);
    };
    hook.Hide = [hwnd] { ShowWindow(hwnd, SW_HIDE); };
    return hook;
  }

  // Waits for a message of this thread's or for Wake's event, at most `d`
  // (a day or more: no limit), then serves what came.
  void Serve(base::Duration d) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative duration becomes 0, a mere poll; cast directly to DWORD it would turn into a very
    // long wait.
    const DWORD wait =
        ms >= 24LL * 3600 * 1000 ? INFINITE : static_cast<DWORD>(std::max<long long>(ms, 0));
    // If the event could not be created, the count of 0 leaves a wait for messages alone.
    MsgWaitForMultipleObjects(wake_ != nullptr ? 1 : 0, &wake_, FALSE, wait, QS_ALLINPUT);
    MSG msg;
    // Empties the queue: MsgWaitForMultipleObjects does not wake for messages that were already
    // seen there, so any left behind could sit until new input arrives.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void Wake() override {
    if (wake_ != nullptr) SetEvent(wake_);
  }

 private:
  // Auto-reset: one Wake ends one wait (the next one, when none waits).
  HANDLE wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

}  // namespace

void PrepareWebViewBackground() {
  if (_wgetenv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR") != nullptr) return;
  // The C runtime's setter also updates the process environment, where code outside this runtime
  // looks.
  _wputenv_s(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", win32::Widen(WebViewColor(kCanvas)).c_str());
}

Frame& SystemFrame() {
  // Made on the first call; C++ makes that initialisation happen once even when threads race to
  // it.
  static Win32Frame frame;
  return frame;
}

}  // namespace qv::platform
