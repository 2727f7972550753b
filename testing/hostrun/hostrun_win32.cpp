// Under Wine the host is the Linux machine behind it. Wine starts a Linux
// program given by its absolute path, but hands back a process that has
// ended at once with exit code 1, whatever the program does, and splits
// the command line at blanks. So the program runs inside a shell script:
//
//   <dir>/run.sh      cd <dir>; '<argv0>' '<argv1>' ... >out 2>&1 </dev/null
//                     echo $? >status.new; mv status.new status
//   <dir>/out         what the program wrote
//   <dir>/status      its exit status, once it has ended
//
// started as "/bin/sh <dir>/run.sh" (a path without blanks, since the
// folder is one of ours under the temporary folder, quoted anyway), and
// the caller looks for `status` until it appears.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/win32/win32.h"
#include "testing/hostrun/hostrun.h"
#include "testing/testkit/testkit.h"

namespace qv::hostrun {
namespace {

using UnixName = char*(__cdecl*)(const wchar_t*);
using DosName = wchar_t*(__cdecl*)(const char*);

template <class F>
F wineExport(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                : nullptr;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool UnderWine() { return wineExport<UnixName>("wine_get_unix_file_name") != nullptr; }

std::string HostPath(const std::string& path) {
  auto toUnix = wineExport<UnixName>("wine_get_unix_file_name");
  if (toUnix == nullptr) return path;
  char* name = toUnix(platform::win32::Widen(path).c_str());
  if (name == nullptr) return path;
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

bool HostHas(const std::string& hostPath) {
  auto toDos = wineExport<DosName>("wine_get_dos_file_name");
  if (toDos == nullptr) return false;
  wchar_t* name = toDos(hostPath.c_str());
  if (name == nullptr) return false;
  DWORD attrs = GetFileAttributesW(name);
  HeapFree(GetProcessHeap(), 0, name);
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

base::Result<Result> Run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  if (argv.empty()) return base::Fail(base::Error::New("hostrun: no program"));
  if (!UnderWine()) return base::Fail(base::Error::New("hostrun: no Linux host outside Wine"));
  auto dir = testing::MakeTestDir("qv-hostrun-");
  if (!dir) return base::Fail(dir.error());
  const std::filesystem::path folder(*dir);
  const std::string hostDir = HostPath(*dir);
  std::string command;
  for (const std::string& arg : argv) command += shellQuote(arg) + " ";
  {
    std::ofstream script(folder / "run.sh", std::ios::binary);
    script << "cd " << shellQuote(hostDir) << " || exit 1\n"
           << command << ">out 2>&1 </dev/null\n"
           << "echo $? >status.new\nmv status.new status\n";
  }
  std::wstring line = L"/bin/sh \"" + platform::win32::Widen(hostDir + "/run.sh") + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    testing::RemoveTestDir(*dir);
    return base::Fail(
        base::Errorf("hostrun: start %s: error %d", argv[0], static_cast<int>(GetLastError())));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const auto until = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(folder / "status", ec)) {
    if (std::chrono::steady_clock::now() > until) {
      return base::Fail(base::Errorf("hostrun: %s did not end within %d s (its files are in %s)",
                                     argv[0], static_cast<int>(limit.count()), *dir));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::FileSystem& fs = platform::SystemFileSystem();
  Result r;
  r.ExitCode = std::atoi(fs.ReadFile((folder / "status").string()).value_or("").c_str());
  r.Output = fs.ReadFile((folder / "out").string()).value_or("");
  testing::RemoveTestDir(*dir);
  return r;
}

}  // namespace qv::hostrun
