// Test helper that stands in for the desktop's opener ("rundll32
// url.dll,FileProtocolHandler <link>"): appends its last argument and a
// line end to the file that QV_TEST_OPENED names, and leaves the file
// "<its own path>.ran" beside itself, so a test can tell which copy ran.
#include "companion/platform/win32/win32.h"
//
#include <shellapi.h>

#include <fstream>
#include <string>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t out[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QV_TEST_OPENED", out, MAX_PATH);
  if (argv == nullptr || argc < 2 || n == 0 || n >= MAX_PATH) return 2;
  wchar_t self[MAX_PATH];
  DWORD m = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (m > 0 && m < MAX_PATH) std::ofstream((std::wstring(self, m) + L".ran").c_str());
  std::ofstream f(out, std::ios::binary | std::ios::app);
  f << qv::platform::win32::Narrow(argv[argc - 1]) << "\n";
  LocalFree(argv);
  return f ? 0 : 1;
}
