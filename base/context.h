// Cancellation contexts: how a caller tells a long call to stop.
//
//   auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
//   tasks.Go([&] { client.Heartbeat(ctx, id); });  // a base::TaskGroup
//   cancel();                                   // the call ends at once
//   if (err.Is(base::ErrCanceled)) ...
//
// A `Context` is a cheap, shared handle that is safe to use from any
// thread. It ends when its cancel function is called, when its deadline
// passes, or when its parent ends; once ended it stays ended, and `Err`
// says why: `ErrCanceled` or `ErrDeadlineExceeded` (fixed values compared
// with `Is`). A context never ends by itself otherwise.
//
// May use: no other component.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/time.h"

namespace qv::base {

// "context canceled": the context's cancel function was called.
extern const Error ErrCanceled;
// "context deadline exceeded": the context's deadline passed.
extern const Error ErrDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends the context (and its children) with ErrCanceled; calling it again,
  // or after the context ended otherwise, does nothing.
  using CancelFunc = std::function<void()>;

  // The root context: never ends. A default-constructed Context is one.
  Context();
  static Context Background() { return Context(); }

  // A child that also ends when `cancel` is called.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends when `timeout` has passed (ErrDeadlineExceeded).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

  // Empty while the context runs; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until `d` has passed or the context has ended, whichever comes
  // first: returns no error in the first case, `Err()` in the second.
  Error Wait(Duration d) const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static std::pair<Context, CancelFunc> child(const Context& parent,
                                              std::optional<Clock::time_point> deadline);
  std::shared_ptr<Node> node_;
};

}  // namespace qv::base
