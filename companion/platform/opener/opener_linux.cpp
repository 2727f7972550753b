// posix_spawnp with an explicit argv; the child's exit is awaited for a
// moment, then a detached thread reaps it.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "companion/platform/opener/opener.h"

extern char** environ;

namespace qv::platform {

base::Error StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return base::Errorf("exec: %q: %s", program, std::strerror(rc));
  // xdg-open ends at once with a failure status when the desktop has no way
  // to open the link; a program still running after a moment has taken it.
  const auto until = std::chrono::steady_clock::now() + kOpenerPatience;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) {
        return base::Errorf("exec: %q: exited with status %d", program, WEXITSTATUS(status));
      }
      return base::Errorf("exec: %q: ended by signal %d", program, WTERMSIG(status));
    }
    if (got < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string OpenerProgram() { return "xdg-open"; }

std::vector<std::string> OpenerArgs(const std::string& link) { return {link}; }

}  // namespace qv::platform
