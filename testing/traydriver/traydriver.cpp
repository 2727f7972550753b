/*
 * Finds the tray's hidden window by class and process, posts it the message of a click on the
 * icon, and works the popup menu that opens through posted key presses. The menu is read back
 * through its handle and compared with the expected titles before an item is chosen. Nothing is
 * kept between calls: windows are looked up afresh on each attempt.
 */
#include "testing/traydriver/traydriver.h"

#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "companion/platform/win32/win32.h"
#include "testing/testkit/testkit.h"

namespace qv::traydriver {
namespace {

// As the tray's Windows implementation makes them.
constexpr wchar_t kTrayClass[] = L"QuorvaneTray";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

// Other test programs may show windows of the same classes meanwhile.
bool ours(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == GetCurrentProcessId();
}

HWND trayWindow() {
  // Each search resumes after the window last found, so another process's window of this class is
  // passed over without ending the search.
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, kTrayClass, nullptr)) != nullptr;) {
    if (ours(w)) return w;
  }
  return nullptr;
}

// The open popup menu of this process: its window and its menu, once both
// show. A menu that has closed may leave its hidden window behind a moment.
bool openMenu(HWND* window, HMENU* menu) {
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32768", nullptr)) != nullptr;) {
    if (!ours(w) || !IsWindowVisible(w)) continue;
    auto m = reinterpret_cast<HMENU>(SendMessageW(w, MN_GETHMENU, 0, 0));
    if (m == nullptr) continue;
    *window = w;
    *menu = m;
    return true;
  }
  return false;
}

std::vector<std::string> titlesOf(HMENU menu) {
  std::vector<std::string> titles;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    // One less than the buffer, leaving room for the terminating null.
    info.cch = 255;
    // An item that cannot be read is listed as "", the same as a separator.
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) info.fType = MFT_SEPARATOR;
    titles.push_back((info.fType & MFT_SEPARATOR) != 0 ? std::string()
                                                       : platform::win32::Narrow(text));
  }
  return titles;
}

}  // namespace

bool IconShown() {
  HWND hwnd = trayWindow();
  if (hwnd == nullptr) return false;
  // Modifying nothing succeeds only for an icon the notification area holds.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = kIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool WaitForIcon() { return testing::WaitFor(IconShown, kPatience); }

base::Error Choose(const std::vector<std::string>& menu, const std::string& title) {
  // The arrow keys pass over separators only.
  int presses = 0;
  // Counts the Down presses that reach `title`. For {"Ready", "Open Quorvane", "", "Quit"} and
  // "Quit" it is 3, as the separator takes none. With a repeated title the first one is chosen.
  for (const std::string& t : menu) {
    if (t.empty()) continue;
    ++presses;
    if (t == title) break;
  }
  if (std::find(menu.begin(), menu.end(), title) == menu.end() || title.empty()) {
    return base::Error::New("traydriver: the menu has no item " + title);
  }
  auto until = std::chrono::steady_clock::now() + kPatience;
  std::vector<std::string> titles;
  bool opened = false;
  // The pause sits in the loop header so that `continue` waits too before the next click.
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (std::chrono::steady_clock::now() > until) break;
    HWND tray = trayWindow();
    if (tray == nullptr) return base::Error::New("traydriver: no tray window");
    // Posted, not sent, so this thread does not wait on the handler and is free to look for the
    // menu.
    PostMessageW(tray, kIconMessage, kIconId, WM_LBUTTONUP);
    HWND window = nullptr;
    HMENU popup = nullptr;
    if (!testing::WaitFor([&] { return openMenu(&window, &popup); }, std::chrono::seconds(5)))
      continue;
    opened = true;
    titles = titlesOf(popup);
    // Titles, order and separators must all match, since `presses` was counted from `menu` and
    // would land elsewhere in a partial one.
    bool whole = titles == menu;
    if (whole) {
      for (int i = 0; i < presses; ++i) PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    }
    PostMessageW(window, WM_KEYDOWN, whole ? VK_RETURN : VK_ESCAPE, 0);
    // The old menu must be gone before another click, or the next search could find it again.
    if (!testing::WaitFor([&] { return !IsWindowVisible(window); }, kPatience))
      return base::Error::New("traydriver: the menu stayed open");
    if (whole) return {};
  }
  // `titles` holds a reading only if some menu opened, so the two failures are told apart here.
  if (!opened) return base::Error::New("traydriver: no menu opened");
  std::string all;
  for (const std::string& t : titles) all += (all.empty() ? "\"" : ", \"") + t + "\"";
  return base::Error::New("traydriver: the menu read " + all + ", not the one expected");
}

}  // namespace qv::traydriver
