// The watcher blocks in poll on two descriptors, with no timeout: a
// signalfd that takes SIGINT and SIGTERM (blocked in every thread, so they
// wait there) and an eventfd that the destructor writes to stop it. It
// wakes only for those.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
  int signals = -1;  // signalfd of SIGINT and SIGTERM
  int wake = -1;     // eventfd: written once to stop the watcher
  std::thread thread;
  ~Watcher() {
    if (signals >= 0) ::close(signals);
    if (wake >= 0) ::close(wake);
  }
};

SignalContext::SignalContext(const base::Context& parent) : watcher_(new Watcher) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  PrepareSignals();  // also when main forgot: this thread and the watcher
  const sigset_t set = stopSignals();
  watcher_->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  watcher_->wake = ::eventfd(0, EFD_CLOEXEC);
  if (watcher_->signals < 0 || watcher_->wake < 0) return;  // then only Cancel ends it
  watcher_->thread = std::thread([w = watcher_.get(), cancel = cancel_] {
    pollfd fds[2] = {{w->signals, POLLIN, 0}, {w->wake, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info;
        if (::read(w->signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) cancel();
      }
    }
  });
}

SignalContext::~SignalContext() {
  if (!watcher_->thread.joinable()) return;
  // An eventfd write fails only when interrupted (its counter never fills).
  const uint64_t one = 1;
  while (::write(watcher_->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_->thread.join();
}

}  // namespace qv::platform
