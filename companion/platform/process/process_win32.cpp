// The process list from a tool-help snapshot, paths read with limited
// query rights, and detached starts through CreateProcessW.
#include <windows.h>
//
#include <tlhelp32.h>

#include "base/format.h"
#include "companion/platform/process/process.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

using win32::Narrow;
using win32::Widen;

// An empty result covers every failure here: a process that has ended, one that may not be opened,
// or a failed query. ListProcesses still lists such a process, with an empty Path.
std::string imagePath(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return {};
  std::wstring path(32768, L'\0');
  // size goes in as the room in characters and comes back as the characters written without the
  // terminator, hence the resize. The buffer is far larger than MAX_PATH, so long paths fit.
  DWORD size = static_cast<DWORD>(path.size());
  std::string out;
  if (QueryFullProcessImageNameW(h, 0, path.data(), &size)) {
    path.resize(size);
    out = Narrow(path);
  }
  CloseHandle(h);
  return out;
}

}  // namespace

// A null wantPath asks for every path. Otherwise a name it turns down is still listed, but its
// process is never opened. partial is filled only when the walk breaks off after the snapshot was
// taken; on success, or when there is no snapshot, it is left as it was.
base::Result<std::vector<Proc>> ListProcesses(const WantPath& wantPath,
                                              std::vector<Proc>* partial) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return base::Fail(win32::LastError("list processes", ""));
  std::vector<Proc> procs;
  PROCESSENTRY32W entry{};
  // Process32FirstW refuses an entry whose dwSize is not set.
  entry.dwSize = sizeof entry;
  BOOL more = Process32FirstW(snap, &entry);
  while (more) {
    Proc p;
    p.Name = Narrow(entry.szExeFile);
    p.Pid = entry.th32ProcessID;
    if (!wantPath || wantPath(p.Name)) p.Path = imagePath(entry.th32ProcessID);
    procs.push_back(std::move(p));
    more = Process32NextW(snap, &entry);
  }
  // The loop ends the same way at the end of the list and on a failure; only this code tells them
  // apart. It is read before CloseHandle, which may overwrite it.
  DWORD code = GetLastError();
  CloseHandle(snap);
  if (code != ERROR_NO_MORE_FILES) {
    if (partial != nullptr) *partial = std::move(procs);
    return base::Fail(win32::CodeError("list processes", "", code));
  }
  return procs;
}

// Success means only that the process was created; how it fares later is not seen here. An empty
// dir leaves it in the caller's working folder.
base::Error StartDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir) {
  // CreateProcessW may write into the command line, so it gets this function's own buffer through
  // data().
  std::wstring cmd = win32::CommandLine(exe, args);
  std::wstring wexe = Widen(exe);
  std::wstring wdir = Widen(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console of ours and no handles inherited: the new process lives on
  // when this one ends.
  if (!CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, dir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    return base::Errorf("start %s: %w", exe, win32::LastError("CreateProcessW", exe));
  }
  // Closing both handles gives up our hold on the process without ending it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

base::Error KillProcess(uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) {
    if (GetLastError() == ERROR_INVALID_PARAMETER) return {};  // gone already
    return win32::LastError("kill", std::to_string(pid));
  }
  // The killed process reports exit code 1.
  BOOL ok = TerminateProcess(h, 1);
  // The error is taken before CloseHandle can change the last-error code.
  base::Error err = ok ? base::Error() : win32::LastError("kill", std::to_string(pid));
  CloseHandle(h);
  return err;
}

namespace {

// On success the caller owns the returned process handle and must close it, as RunHidden and
// StartHiddenCommandLine do. cmd comes by value because CreateProcessW needs a buffer it may write
// to.
base::Result<HANDLE> startHidden(const std::string& exe, std::wstring cmd, const std::string& dir) {
  std::wstring wexe = Widen(exe);
  std::wstring wdir = Widen(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // wShowWindow counts only with this flag. It hides the first window of a windowed program, while
  // CREATE_NO_WINDOW below keeps a console program from getting a console window.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      dir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    return base::Fail(base::Errorf("start %s: %w", exe, win32::LastError("CreateProcessW", exe)));
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

// Blocks until the program ends, with no time limit. The code is cast to int, so one above
// 2147483647 comes out negative: 0xC0000005 becomes -1073741819.
base::Result<int> RunHidden(const std::string& exe, const std::vector<std::string>& args) {
  auto h = startHidden(exe, win32::CommandLine(exe, args), "");
  if (!h) return base::Fail(h.error());
  WaitForSingleObject(*h, INFINITE);
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(*h, &code);
  CloseHandle(*h);
  if (!ok) return base::Fail(win32::LastError("wait for", exe));
  return static_cast<int>(code);
}

base::Result<Ran> RunForOutput(const std::string& exe, const std::vector<std::string>&,
                               base::Duration) {
  return base::Fail(base::Errorf("run %s: a program's output is read on Linux only", exe));
}

std::string FindIn(const std::string&, const std::string&) { return {}; }

std::string FindOnPath(const std::string&) { return {}; }

ProgramSearch SearchIn(std::string) {
  return [](const std::string&) { return std::string(); };
}

// The text reaches the program without any quoting added, so the caller quotes it and puts the
// program's name first. Returns once the process is created, without waiting for it.
base::Error StartHiddenCommandLine(const std::string& exe, const std::string& commandLine,
                                   const std::string& dir) {
  auto h = startHidden(exe, Widen(commandLine), dir);
  if (!h) return h.error();
  CloseHandle(*h);
  return {};
}

std::string SystemProgram(std::string_view name) { return win32::SystemProgram(name); }

uint32_t SelfPid() { return GetCurrentProcessId(); }

std::string HostName() {
  wchar_t name[256] = {};
  // Counted in characters, 256 going in; on success it holds the name's length without the
  // terminator.
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return win32::Narrow(std::wstring_view(name, size));
}

base::Result<std::string> SelfExecutable() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) return base::Fail(win32::LastError("find the running executable", ""));
  path.resize(n);
  // Follow links, as the shell may have started us through one.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::wstring final(32768, L'\0');
    DWORD m = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
    CloseHandle(h);
    // A result not below the buffer's size is the room needed, not a length written.
    if (m > 0 && m < final.size()) {
      final.resize(m);
      // The longer prefix is tested first, since the shorter one matches it too.
      // \\?\UNC\host\share\q.exe loses 8 characters and gains two backslashes, giving
      // \\host\share\q.exe; \\?\C:\q.exe loses 4, giving C:\q.exe.
      if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        final = L"\\\\" + final.substr(8);
      } else if (final.rfind(L"\\\\?\\", 0) == 0) {
        final = final.substr(4);
      }
      path = final;
    }
  }
  return Narrow(path);
}

}  // namespace qv::platform
