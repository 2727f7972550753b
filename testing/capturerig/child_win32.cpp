// The soak's child processes on Windows: CreateProcess, TerminateProcess
// with an exit code of its own, which tells a kill from an end of the
// child's own, and the process handle to wait on.
#include "companion/platform/win32/win32.h"
#include "testing/capturerig/internal/child.h"

namespace qv::capturerig {
namespace {

// The exit code a killed child ends with (a Linux shell's 128 + SIGKILL).
constexpr UINT kKilledCode = 137;

}  // namespace

struct Child::Impl {
  platform::win32::Handle process;
  std::optional<Ended> ended;
};

base::Result<std::unique_ptr<Child>> Child::Start(const std::string& exe,
                                                  const std::vector<std::string>& args) {
  std::wstring cmd = platform::win32::CommandLine(exe, args);
  std::wstring app = platform::win32::Widen(exe);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return base::Fail(platform::win32::LastError("start", exe));
  }
  CloseHandle(pi.hThread);
  std::unique_ptr<Child> c(new Child);
  c->impl_ = std::make_unique<Impl>();
  c->impl_->process = platform::win32::Handle(pi.hProcess);
  return c;
}

Child::~Child() {
  if (impl_->ended) return;
  Kill();
  (void)Wait(std::chrono::hours(1));
}

void Child::Kill() {
  if (!impl_->ended) TerminateProcess(impl_->process.get(), kKilledCode);
}

std::optional<Ended> Child::Wait(std::chrono::milliseconds limit) {
  if (impl_->ended) return impl_->ended;
  if (WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
  Ended e;
  e.Killed = code == kKilledCode;
  e.Code = static_cast<int>(code);
  e.Text = "exit code " + std::to_string(code);
  impl_->ended = e;
  return e;
}

}  // namespace qv::capturerig
