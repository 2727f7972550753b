/*
 * A console control handler cancels the newest context; a mutex guards the shared cancel function,
 * because Windows calls the handler on a thread of its own.
 */
#include <windows.h>

#include <mutex>

#include "companion/platform/signals/signals.h"

namespace qv::platform {
namespace {

std::mutex mu;
base::Context::CancelFunc current;  // the newest live SignalContext's

BOOL WINAPI onControl(DWORD) {
  std::lock_guard lock(mu);
  if (current) current();
  // TRUE marks the event as handled, so the default handler, which ends the process, is not
  // called.
  return TRUE;
}

}  // namespace

void PrepareSignals() {}

struct SignalContext::Watcher {};

SignalContext::SignalContext(const base::Context& parent) : watcher_(new Watcher) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  std::lock_guard lock(mu);
  current = cancel_;
  SetConsoleCtrlHandler(&onControl, TRUE);
}

SignalContext::~SignalContext() {
  SetConsoleCtrlHandler(&onControl, FALSE);
  std::lock_guard lock(mu);
  current = nullptr;
}

}  // namespace qv::platform
