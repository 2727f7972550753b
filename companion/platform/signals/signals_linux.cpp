#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "companion/platform/signals/signals.h"

namespace qv::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void PrepareSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct SignalContext::Watcher {
  std::atomic<bool> stop{false};
  std::thread thread;
};

SignalContext::SignalContext(const base::Context& parent) : watcher_(new Watcher) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  PrepareSignals();  // also when main forgot: this thread and the watcher
  watcher_->thread = std::thread([w = watcher_.get(), cancel = cancel_, ctx = ctx_] {
    sigset_t set = stopSignals();
    timespec wait{0, 100 * 1000 * 1000};
    while (!w->stop && !ctx.Done()) {
      if (sigtimedwait(&set, nullptr, &wait) > 0) cancel();
    }
  });
}

SignalContext::~SignalContext() {
  watcher_->stop = true;
  watcher_->thread.join();
}

}  // namespace qv::platform
