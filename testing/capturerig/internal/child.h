// The soak's child processes: started, killed by force at any moment, and
// waited for with a limit. On Linux a fork and execv, SIGKILL and waitpid;
// on Windows CreateProcess, TerminateProcess and the process handle.
//
//   auto c = Child::Start(exe, {home, site});    // c->Kill(); c->Wait(limit)
//
// May use: base, platform/win32.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::capturerig {

// How a child ended.
struct Ended {
  bool Killed = false;  // ended by Kill
  int Code = -1;        // its exit code when it ended by itself
  std::string Text;     // how it ended, for messages
};

class Child {
 public:
  // Starts `exe` with `args`, sharing this process's standard streams.
  // Errors: it could not be started ("start <exe>: ...").
  static base::Result<std::unique_ptr<Child>> Start(const std::string& exe,
                                                    const std::vector<std::string>& args);
  // Kills a child that has not been waited for to its end and waits for it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Ends it by force, with no clean-up; one already ended is left alone.
  void Kill();
  // Its end, once it has ended: waits at most `limit` (zero: only looks).
  std::optional<Ended> Wait(std::chrono::milliseconds limit);

 private:
  Child() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::capturerig
