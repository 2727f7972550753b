// /proc, as the process list reads it:
//   /proc/<pid>/exe      a link to the image ("... (deleted)" once replaced)
//   /proc/<pid>/cmdline  the arguments, NUL-separated
//   /proc/<pid>/comm     the name, cut to 15 bytes
// Processes may end while the walk runs; one that is gone is skipped.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"

extern char** environ;

namespace qv::platform {
namespace {

std::string readSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string baseName(std::string_view path, bool backslashToo) {
  size_t cut = path.find_last_of(backslashToo ? "/\\" : "/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool isWineLoader(std::string_view name) { return name.rfind("wine", 0) == 0; }

}  // namespace

base::Result<std::vector<Proc>> ListProcesses(const WantPath& wantPath,
                                              std::vector<Proc>* partial) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return base::Fail(PathError("open", "/proc", errno));
  std::vector<Proc> out;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      int e = errno;
      ::closedir(dir);
      if (e != 0) {
        if (partial != nullptr) *partial = out;
        return base::Fail(PathError("read", "/proc", e));
      }
      return out;
    }
    std::string_view pid = ent->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string base = "/proc/" + std::string(pid);
    char link[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
    Proc p;
    if (n > 0) {
      std::string exe(link, static_cast<size_t>(n));
      constexpr std::string_view kDeleted = " (deleted)";
      if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
      p.Name = baseName(exe, false);
      if (isWineLoader(p.Name)) {
        std::string cmd = readSmall(base + "/cmdline");
        std::string first = cmd.substr(0, cmd.find('\0'));
        if (!first.empty()) p.Name = baseName(first, true);
      } else if (!wantPath || wantPath(p.Name)) {
        p.Path = exe;
      }
    } else {
      std::string comm = readSmall(base + "/comm");
      if (comm.empty()) continue;  // gone, or a kernel thread without one
      if (comm.back() == '\n') comm.pop_back();
      p.Name = comm;
    }
    out.push_back(std::move(p));
  }
}

base::Error StartDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                       0);
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Errorf("start %s: %s", exe, std::strerror(rc));
  // Reaped in the background, so a child that ends before us leaves nothing.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace qv::platform
