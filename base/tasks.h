// The one way to start a thread: every thread of the program's own work (a
// browser sign-in's poll, an addon-updater pass, a report's heartbeats, a
// request of the loopback API, the setup's steps) runs as a task of a
// group, which counts it, cancels it and waits for it. No thread is left
// detached: whoever owns the group stops it on shutdown, and Stop returns
// only once every task has ended.
//
//   base::TaskGroup tasks;
//   auto [ctx, cancel] = base::Context::WithCancel(tasks.Context());
//   tasks.Go([ctx = ctx] { poll(ctx); });    // false once Stop began
//   tasks.Stop();                            // ends Context(), joins every task
//
// Threads: Go and Context from any thread, a task's own included (a sign-in
// poll resumes the pipeline's heartbeat); Stop from any thread but a task's
// own. A task watches Context() (or a context made from it) and returns soon
// after it ends. The group's lock is the innermost: Go may be called under
// its callers' locks, and no task code runs while it is held.
//
// May use: no other component.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"

namespace qv::base {

class TaskGroup {
 public:
  TaskGroup();
  // Stop.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context of every task: it ends when Stop begins.
  const base::Context& Context() const { return ctx_; }

  // Runs `fn` on a thread of its own. Returns false, and runs nothing, once
  // Stop began. Tasks that finished are joined here.
  bool Go(std::function<void()> fn);

  // Ends Context(), then waits for every task. Later calls return at once.
  void Stop();

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  base::Context ctx_;
  base::Context::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<task> tasks_;  // guarded by mu_
  bool stopped_ = false;     // guarded by mu_
};

}  // namespace qv::base
