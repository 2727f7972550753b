// The soak's child processes on Linux: fork and execv, SIGKILL, waitpid.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "testing/capturerig/internal/child.h"

namespace qv::capturerig {

struct Child::Impl {
  pid_t pid = -1;
  std::optional<Ended> ended;
};

base::Result<std::unique_ptr<Child>> Child::Start(const std::string& exe,
                                                  const std::vector<std::string>& args) {
  // The pointers borrow from exe and args, so both must stay unchanged until execv. The list is
  // built before the fork so that the child allocates nothing.
  std::vector<const char*> argv = {exe.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return base::Fail(base::Errorf("start %s: %s", exe, std::strerror(errno)));
  if (pid == 0) {
    execv(exe.c_str(), const_cast<char* const*>(argv.data()));
    // _exit skips the exit handlers and stdio buffers copied from the parent. Start has already
    // succeeded there, so a failed execv shows up only in Wait, as Code 127.
    _exit(127);
  }
  std::unique_ptr<Child> c(new Child);
  c->impl_ = std::make_unique<Impl>();
  c->impl_->pid = pid;
  return c;
}

Child::~Child() {
  if (impl_->ended) return;
  Kill();
  (void)Wait(std::chrono::hours(1));
}

void Child::Kill() {
  // After waitpid has collected the child its pid may be reused, and a signal could hit a
  // stranger.
  if (!impl_->ended) kill(impl_->pid, SIGKILL);
}

std::optional<Ended> Child::Wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!impl_->ended) {
    int status = 0;
    if (waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) {
      Ended e;
      // Death by another signal leaves Killed false and Code -1; an exit with 3 gives Code 3.
      e.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (WIFEXITED(status)) e.Code = WEXITSTATUS(status);
      e.Text = "status " + std::to_string(status);
      impl_->ended = e;
      break;
    }
    // Checked after waitpid, so a zero limit still looks once.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return impl_->ended;
}

}  // namespace qv::capturerig
