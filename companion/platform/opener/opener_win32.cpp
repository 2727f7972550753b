// CreateProcessW with a command line quoted by the CommandLineToArgvW
// rules; the child is not waited for and its handles are closed at once.
#include "companion/platform/win32/win32.h"
//
#include "base/format.h"
#include "companion/platform/opener/opener.h"

namespace qv::platform {

base::Error StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = win32::CommandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No application name: the system looks the program up as a shell
  // would (the program's folder, the system folders, then the PATH).
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return base::Errorf("exec: %q: %w", program, win32::LastError("start", program));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// By its full path: a bare name is looked up in the working folder first.
std::string OpenerProgram() { return win32::SystemProgram("rundll32.exe"); }

std::vector<std::string> OpenerArgs(const std::string& link) {
  return {"url.dll,FileProtocolHandler", link};
}

}  // namespace qv::platform
