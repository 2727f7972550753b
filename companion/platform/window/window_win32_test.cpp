/*
 * Runs the platform frame against real Win32 windows and reads the results back through the Win32
 * API. One test checks position and style after the frame calls; the other drives the close hook
 * with synchronous WM_CLOSE messages. Both get their window from one helper and destroy it at the
 * end.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "companion/platform/window/window.h"

namespace qv::platform {
namespace {

HWND makeWindow(int width, int height) {
  static bool registered = false;
  // A window class name can be registered once per process, so the flag lets both tests share it.
  if (!registered) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"QuorvaneFrameTest";
    RegisterClassW(&cls);
    registered = true;
  }
  return CreateWindowExW(0, L"QuorvaneFrameTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(Win32Frame, CentresOnTheWorkAreaAndDropsTheDialogBoxes) {
  HWND hwnd = makeWindow(660, 400);
  ASSERT_NE(hwnd, nullptr);
  Frame& frame = SystemFrame();
  frame.SetIcons(hwnd);
  frame.ApplyChrome(hwnd);
  frame.DialogChrome(hwnd);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(hwnd, &rect));
  // The expected corner is computed from the work area of the monitor the window is on.
  Point want =
      Centre({info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom}, 660, 400);
  EXPECT_EQ(rect.left, want.X);
  EXPECT_EQ(rect.top, want.Y);
  EXPECT_EQ(rect.right - rect.left, 660);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_NE(style & WS_CAPTION, 0);
  DestroyWindow(hwnd);
}

TEST(Win32Frame, TheCloseHookAsksAndHidesInsteadOfDestroying) {
  HWND hwnd = makeWindow(800, 620);
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  int asked = 0;
  bool hide = false;
  auto hook = SystemFrame().InstallCloseHook(hwnd, [&] {
    ++asked;
    return hide;
  });
  ASSERT_TRUE(hook.has_value());
  // SendMessageW returns only after the window procedure has run, so the count can be checked at
  // once.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));  // the handler said not yet
  hide = true;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // Minimizing first makes Show prove that it restores the window as well as unhiding it.
  ShowWindow(hwnd, SW_MINIMIZE);
  hook->Show();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  // A second hook on a window that already has one yields no value.
  EXPECT_FALSE(SystemFrame().InstallCloseHook(hwnd, [] { return true; }).has_value());
  DestroyWindow(hwnd);  // frees the hook
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace qv::platform
