// MessageBoxW with no owner window.
#include "companion/platform/win32/win32.h"
//
#include "companion/platform/messagebox/messagebox.h"

namespace qv::platform {

bool ShowErrorBox(const std::string& title, const std::string& text) {
  std::wstring t = win32::Widen(title);
  std::wstring body = win32::Widen(text);
  // MessageBoxW returns 0 when it fails, so any button value means the box was shown. It blocks,
  // keeping both wide strings alive meanwhile.
  return MessageBoxW(nullptr, body.c_str(), t.c_str(),
                     MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST) != 0;
}

}  // namespace qv::platform
