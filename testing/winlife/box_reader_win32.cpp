// Test helper: finds the message box titled by its first argument, within
// the seconds its second argument gives (10 by default), writes the box's
// text to standard output as UTF-8 and closes it with its OK button, as a
// user would. Exits 0 when it closed one, 1 when none showed in time.
#include "companion/platform/win32/win32.h"
//
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

struct Found {
  std::wstring title;
  HWND box = nullptr;
};

BOOL CALLBACK findBox(HWND w, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  wchar_t cls[64] = {};
  wchar_t title[256] = {};
  GetClassNameW(w, cls, 64);
  GetWindowTextW(w, title, 256);
  if (std::wstring(cls) == L"#32770" && found->title == title && IsWindowVisible(w)) {
    found->box = w;
    return FALSE;
  }
  return TRUE;
}

// The longest text of the box's static controls: the message (the icon's
// control has none).
BOOL CALLBACK readText(HWND w, LPARAM param) {
  auto* text = reinterpret_cast<std::wstring*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (std::wstring(cls) != L"Static") return TRUE;
  int n = GetWindowTextLengthW(w);
  std::wstring got(static_cast<size_t>(n) + 1, L'\0');
  got.resize(static_cast<size_t>(GetWindowTextW(w, got.data(), n + 1)));
  if (got.size() > text->size()) *text = got;
  return TRUE;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  Found found{argv[1]};
  int seconds = argc > 2 ? _wtoi(argv[2]) : 10;
  LocalFree(argv);
  for (int i = 0; i < seconds * 10 && found.box == nullptr; i++) {
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
    if (found.box == nullptr) Sleep(100);
  }
  if (found.box == nullptr) return 1;
  std::wstring text;
  EnumChildWindows(found.box, readText, reinterpret_cast<LPARAM>(&text));
  std::string out = qv::platform::win32::Narrow(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (HWND ok = GetDlgItem(found.box, IDOK)) {
    SendMessageW(ok, BM_CLICK, 0, 0);
  } else {
    PostMessageW(found.box, WM_CLOSE, 0, 0);
  }
  return 0;
}
