// /proc, as the process list reads it:
//   /proc/<pid>/exe      a link to the image ("... (deleted)" once replaced)
//   /proc/<pid>/cmdline  the arguments, NUL-separated
//   /proc/<pid>/comm     the name, cut to 15 bytes
// Processes may end while the walk runs; one that is gone is skipped.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"

// The spawns below pass this on, so a child starts with the environment as it stands at that
// moment.
extern char** environ;

namespace qv::platform {
namespace {

// Reads until the stream ends instead of asking for a size first, since files in /proc report a
// size of 0. A file that cannot be opened gives the same empty string as an empty one.
std::string readSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Searching backwards from position 0 tests the start of the name only: "wine" and
// "wine64-preloader" match, "mywine" does not.
bool isWineLoader(std::string_view name) { return name.rfind("wine", 0) == 0; }

// The argument vector of a spawn: `exe`, then `args`, then a null. Its
// pointers are valid while `exe` and `args` are.
std::vector<char*> argvOf(const std::string& exe, const std::vector<std::string>& args) {
  // posix_spawn takes pointers to non-const char but does not write through them, which is what
  // makes the const_cast acceptable.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Waits for the child `pid` to end: its exit code, or 128 plus the number
// of the signal that ended it. "wait for <exe>: ...".
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is signal 9, so a killed child gives 128 + 9 = 137, the number a shell would report.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Blocks until the child ends, starting again when a signal interrupts the wait. It also reaps the
// child, so it may run only once for a pid, and not after another waitpid has already collected
// it.
base::Result<int> waitExit(pid_t pid, const std::string& exe) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return base::Fail(base::Errorf("wait for %s: %s", exe, std::strerror(errno)));
  }
  return exitCodeOf(status);
}

}  // namespace

base::Result<std::vector<Proc>> ListProcesses(const WantPath& wantPath,
                                              std::vector<Proc>* partial) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return base::Fail(PathError("open", "/proc", errno));
  std::vector<Proc> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because the calls made for the previous entry may have left a value in
    // it.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      // Saved before closedir, which may change errno.
      int e = errno;
      ::closedir(dir);
      if (e != 0) {
        // `partial` is written on this path only; after a success or a failed opendir it keeps
        // what the caller had in it.
        if (partial != nullptr) *partial = out;
        return base::Fail(PathError("read", "/proc", e));
      }
      return out;
    }
    std::string_view pid = ent->d_name;
    // Only names made wholly of digits are processes; "self" and "meminfo" are passed over. The
    // stoul below relies on this check.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string base = "/proc/" + std::string(pid);
    char link[4096];
    // readlink adds no terminating NUL, so the string is built from the length `n`.
    ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
    Proc p;
    p.Pid = static_cast<uint32_t>(std::stoul(std::string(pid)));
    // A link that cannot be read, as for a kernel thread, another user's process or one that has
    // just ended, leads to the comm branch instead.
    if (n > 0) {
      std::string exe(link, static_cast<size_t>(n));
      constexpr std::string_view kDeleted = " (deleted)";
      // "/opt/a/tool (deleted)" becomes "/opt/a/tool", so a program whose file was replaced while
      // it runs keeps its usual name. The size check keeps the path from becoming empty.
      if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
      p.Name = BaseName(exe);
      if (isWineLoader(p.Name)) {
        // The first word runs up to the first NUL: from "C:\Games\Wow.exe", NUL, "-x" it takes the
        // path, and the Windows style of BaseName yields "Wow.exe". With an empty command line the
        // loader's own name stays. `wantPath` is not asked on this branch.
        std::string cmd = readSmall(base + "/cmdline");
        std::string first = cmd.substr(0, cmd.find('\0'));
        if (!first.empty()) p.Name = BaseName(first, PathStyle::kWindows);
      } else if (!wantPath || wantPath(p.Name)) {
        p.Path = exe;
      }
    } else {
      std::string comm = readSmall(base + "/comm");
      if (comm.empty()) continue;  // gone, or a kernel thread without one
      // The kernel ends comm with a newline; left on, the name would match no comparison.
      if (comm.back() == '\n') comm.pop_back();
      p.Name = comm;
    }
    out.push_back(std::move(p));
  }
}

base::Error StartDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir) {
  std::vector<char*> argv = argvOf(exe, args);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The child alone changes folder. The working folder belongs to the whole process, so a chdir
  // here would move every thread. An empty `dir` leaves the child in the current one.
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so `exe` must be a path, unlike in RunHidden and
  // RunForOutput. It returns the error number itself, which is why the message uses `rc` and not
  // errno.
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

base::Error KillProcess(uint32_t pid) {
  // kill with pid 0 would signal the caller's entire process group, this process included.
  if (pid == 0) return base::Error::New("kill: no process id");
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
    return base::Errorf("kill %d: %s", pid, std::strerror(errno));
  return {};
}

// Uses posix_spawnp, so a bare name is looked up on PATH. The wait has no time limit: a program
// that never ends blocks the caller for good.
base::Result<int> RunHidden(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv = argvOf(exe, args);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::Errorf("run %s: %s", exe, std::strerror(rc)));
  return waitExit(pid, exe);
}

base::Result<Ran> RunForOutput(const std::string& exe, const std::vector<std::string>& args,
                               base::Duration limit) {
  std::vector<char*> argv = argvOf(exe, args);
  // Both pipes close on exec, so that no other child inherits them; the
  // child gets its ends through dup2, which clears that flag.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return base::Fail(base::Errorf("run %s: %s", exe, std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Kept before the closes below, which may overwrite errno.
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return base::Fail(base::Errorf("run %s: %s", exe, std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  // Once the spawn returns, this process must close its own copies of the write ends. A pipe
  // reports its end only when no writer is left, so with them open the reading loop would never
  // see both streams finish.
  int rc = ::posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return base::Fail(base::Errorf("run %s: %s", exe, std::strerror(rc)));
  }
  // Read both streams as they come, so that neither fills up and stalls it.
  Ran ran;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ran.Output, &ran.Errors};
  // Counts the streams not yet read to their end; the loop stops when it reaches 0.
  int open = 2;
  char buf[8192];
  // A steady clock, so that setting the system time neither shortens nor stretches the limit.
  // Without a limit the value is not used.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open > 0) {
    int wait = -1;
    if (limit > base::Duration::zero()) {
      // Rounded up: with 0.4 ms left the wait is 1 ms. Rounded down it would be 0, and the program
      // would be killed before its time.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Past the limit: the program is ended, and so is the reading (a
        // child of its own may still hold the pipes open).
        ::kill(pid, SIGKILL);
        ran.TimedOut = true;
        break;
      }
      // The cap keeps the value within an int; a longer limit just takes more rounds. With 90 s
      // left, poll waits 60 s at most and the next round waits for the rest.
      wait = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    }
    int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // After a poll that timed out, both revents are 0, so nothing is read and the outer loop
      // checks the deadline again.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per stream and round, so a busy stream cannot hold up the other. A hang-up may
      // arrive with data still in the pipe; the stream is therefore closed only when read returns
      // 0 or fails.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      ::close(fds[i].fd);
      // poll ignores an entry with a negative descriptor, and the cleanup after the loop uses the
      // same mark to avoid closing it twice.
      fds[i].fd = -1;
      --open;
    }
  }
  for (const struct pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // Both streams are closed, yet the program may run on: the limit holds.
  while (limit > base::Duration::zero() && !ran.TimedOut) {
    int status = 0;
    // Returns 0 while the program still runs, which falls through to the deadline check and a 10
    // ms sleep.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      ran.ExitCode = exitCodeOf(status);
      return ran;
    }
    if (got < 0 && errno != EINTR) {
      return base::Fail(base::Errorf("wait for %s: %s", exe, std::strerror(errno)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ran.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached without a limit, or after a kill. A killed child has not been reaped yet; this wait
  // does that and normally gives 137.
  base::Result<int> code = waitExit(pid, exe);
  if (!code) return base::Fail(code.error());
  ran.ExitCode = *code;
  return ran;
}

std::string FindIn(const std::string& folders, const std::string& name) {
  // With a "/" the name could lead out of the listed folders.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::string_view rest = folders;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // "/a::/b" yields "/a", an empty entry and "/b"; after the last entry `rest` is empty and the
    // loop ends.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the working folder
    std::string candidate = dir + "/" + name;
    struct stat st;
    // The regular-file test is needed because folders usually carry the execute bit too and would
    // pass access. stat follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : FindIn(path, name);
}

ProgramSearch SearchIn(std::string folders) {
  // The search owns its copy of the list, so it may outlive the string it was made from.
  return [folders = std::move(folders)](const std::string& name) { return FindIn(folders, name); };
}

base::Error StartHiddenCommandLine(const std::string& exe, const std::string&, const std::string&) {
  return base::Errorf("start %s: command lines are a Windows form", exe);
}

std::string SystemProgram(std::string_view name) { return std::string(name); }

uint32_t SelfPid() { return static_cast<uint32_t>(::getpid()); }

std::string HostName() {
  // Zero-filled, with one byte kept back from gethostname, so the name is terminated even if it
  // was cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

base::Result<std::string> SelfExecutable() {
  char link[4096];
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return base::Fail(PathError("readlink", "/proc/self/exe", errno));
  return std::string(link, static_cast<size_t>(n));
}

}  // namespace qv::platform
