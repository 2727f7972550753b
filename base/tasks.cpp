/*
 * Runs each task on its own thread beside a flag set when its function returns; Go joins the
 * flagged ones, and Stop cancels the context and joins the rest.
 */
#include "base/tasks.h"

namespace qv::base {

TaskGroup::TaskGroup() {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() { Stop(); }

bool TaskGroup::Go(std::function<void()> fn) {
  std::vector<task> finished;
  {
    std::lock_guard l(mu_);
    if (stopped_) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
  }
  for (task& t : finished) t.thread.join();
  return true;
}

void TaskGroup::Stop() {
  std::vector<task> running;
  {
    std::lock_guard l(mu_);
    if (!stopped_) {
      stopped_ = true;
      cancel_();
    }
    // Taking the list lets the joins run without the lock, so a task that calls Go meanwhile gets
    // false and cannot deadlock.
    running.swap(tasks_);
  }
  for (task& t : running) t.thread.join();
}

}  // namespace qv::base
