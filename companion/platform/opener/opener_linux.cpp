// posix_spawnp with an explicit argv; a detached thread waits for the child.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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
