#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "companion/platform/tray/tray.h"

namespace qv::platform {
namespace {

std::string readIcon() {
  const char* src = std::getenv("QV_SOURCE_DIR");
  if (src == nullptr) return {};
  std::ifstream in(std::string(src) + "/companion/internal/icon/assets/seal-tray-on.ico",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void serveFor(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Win32Tray, RegistersDressesAndRemovesTheIcon) {
  std::string ico = readIcon();
  ASSERT_FALSE(ico.empty());
  auto tray = NewTray();
  std::atomic<bool> ready{false};
  std::atomic<int> exits{0};
  base::Error err = tray->Register([&] { ready = true; }, [&] { ++exits; });
  ASSERT_FALSE(err) << err.Message();
  // The ready task runs once the icon exists; Wine on a busy machine may
  // take a while.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < until)
    serveFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(ready);
  tray->SetIcon(ico);
  tray->SetTooltip(std::string(300, 'x'));  // longer than the area holds: cut, no overflow
  int status = tray->AddItem("Ready", "Ready", nullptr);
  tray->Disable(status);
  tray->AddSeparator();
  tray->AddItem("Quit", "Stop logging and quit", [] {});
  tray->SetTitle(status, "Logging");
  tray->SetTitle(42, "no such item");  // ignored
  // The taskbar coming back adds the icon again without harm.
  SendMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  serveFor(std::chrono::milliseconds(50));
  tray->Quit();
  tray->Quit();
  EXPECT_EQ(exits, 1);
  tray.reset();
}

}  // namespace
}  // namespace qv::platform
