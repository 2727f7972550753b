// A context that also ends when the user interrupts the program or the
// system asks it to stop.
//
//   int main() {
//     platform::PrepareSignals();                 // before any thread starts
//     ...
//     platform::SignalContext run(parent);        // ends on Ctrl-C or SIGTERM
//     work(run.Context());
//
// On Linux SIGINT and SIGTERM are blocked in every thread and taken by a
// watcher of this object's own; on Windows a console control handler does
// the same for Ctrl-C, Ctrl-Break, closing the console and logging off.
//
// May use: base.
#pragma once

#include <memory>

#include "base/context.h"

namespace qv::platform {

// Keeps SIGINT and SIGTERM from ending the process before a SignalContext
// exists, in this thread and every thread it starts later. Call it first
// in main. Nothing on Windows.
void PrepareSignals();

class SignalContext {
 public:
  explicit SignalContext(const base::Context& parent);
  // Stops the watcher.
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;

  const base::Context& Context() const { return ctx_; }
  // Ends the context as a signal would.
  void Cancel() { cancel_(); }

 private:
  struct Watcher;
  base::Context ctx_;
  base::Context::CancelFunc cancel_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace qv::platform
