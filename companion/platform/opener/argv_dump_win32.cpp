// Test helper: writes the arguments it was given, as CommandLineToArgvW
// splits its command line, to the file named by its first argument, each
// followed by a NUL byte.
#include "companion/platform/win32/win32.h"
//
#include <shellapi.h>

#include <fstream>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  std::string out = qv::platform::win32::Narrow(argv[1]);
  std::ofstream f(qv::platform::win32::Widen(out + ".tmp").c_str(), std::ios::binary);
  for (int i = 2; i < argc; i++) {
    std::string a = qv::platform::win32::Narrow(argv[i]);
    f.write(a.data(), static_cast<std::streamsize>(a.size()));
    f.put('\0');
  }
  f.close();
  MoveFileExW(qv::platform::win32::Widen(out + ".tmp").c_str(),
              qv::platform::win32::Widen(out).c_str(), MOVEFILE_REPLACE_EXISTING);
  LocalFree(argv);
  return 0;
}
