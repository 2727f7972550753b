// Cancellation contexts: a tree of nodes. Cancelling a node sets its error,
// wakes its waiters and cancels its children; a deadline is checked lazily
// by `Err` and `Wait` (a child's deadline is never later than its parent's,
// so it notices an expired parent deadline by itself).
#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace qv::base {

// `Is` matches by node, not by text, so callers have to compare with these very objects; another
// error made with the same message would not match.
const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

// `root` and `deadline` are set before the node is shared and are read without a lock afterwards;
// `err` and `children` are guarded by `mu`. Children are held weakly, so a parent does not keep a
// dropped child alive.
struct Context::Node {
  bool root = false;  // the background: never ends, keeps no children
  std::optional<Clock::time_point> deadline;
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::vector<std::weak_ptr<Node>> children;

  // Ends the node with `e` unless it ended already.
  void end(const Error& e) {
    std::vector<std::weak_ptr<Node>> kids;
    {
      std::lock_guard<std::mutex> lock(mu);
      // The first reason wins: a cancel after a recorded deadline leaves the error as it is.
      if (err) return;
      err = e;
      // The list is moved out under the lock and walked after it is released, so a parent's mutex
      // is never held while a child's is taken.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->end(e);
    }
  }

  // REQUIRES: mu held.
  bool expiredLocked() const { return deadline && Clock::now() >= *deadline; }
};

Context::Context() : node_(nullptr) {
  // Initialised once, even with several threads, and shared by every default-constructed Context.
  static std::shared_ptr<Node> root = [] {
    auto n = std::make_shared<Node>();
    n->root = true;
    return n;
  }();
  node_ = root;
}

std::pair<Context, Context::CancelFunc> Context::child(const Context& parent,
                                                       std::optional<Clock::time_point> deadline) {
  auto node = std::make_shared<Node>();
  const std::shared_ptr<Node>& p = parent.node_;
  node->deadline = p->deadline;
  // Only an earlier deadline replaces the inherited one: under a parent with 20 ms left, a child
  // asking for 1 h also gets the 20 ms.
  if (deadline && (!node->deadline || *deadline < *node->deadline)) {
    node->deadline = deadline;
  }
  if (!p->root) {
    // Checking `err` and adding the child must happen under one lock. If the parent ended between
    // the two, `end` would already have taken the list and the new child would never hear of it.
    std::lock_guard<std::mutex> lock(p->mu);
    if (p->err) {
      node->err = p->err;
    } else {
      // Dropped children are swept out here, so a long-lived parent's list does not grow with
      // every child it ever had.
      std::erase_if(p->children, [](const std::weak_ptr<Node>& w) { return w.expired(); });
      p->children.push_back(node);
    }
  }
  // The cancel function holds the node weakly: keeping it does not keep the context alive, and
  // calling it once the node is gone does nothing.
  std::weak_ptr<Node> weak = node;
  CancelFunc cancel = [weak] {
    if (auto n = weak.lock()) n->end(ErrCanceled);
  };
  return {Context(node), std::move(cancel)};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  return child(parent, std::nullopt);
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(const Context& parent,
                                                             Duration timeout) {
  auto now = Clock::now();
  // The room left on the clock is compared with the timeout before adding, since `now + d` could
  // overflow for a very long one; such a timeout becomes the clock's maximum.
  auto limit = Clock::time_point::max() - now;
  auto d = std::chrono::duration_cast<Clock::duration>(timeout);
  return child(parent, d >= limit ? Clock::time_point::max() : now + d);
}

Error Context::Err() const {
  if (node_->root) return Error();
  bool expired;
  {
    std::lock_guard<std::mutex> lock(node_->mu);
    if (node_->err) return node_->err;
    expired = node_->expiredLocked();
  }
  // `end` locks `mu` itself, so it is called after the lock above is released. Another thread may
  // end the node in that gap, which is why the error is read again below instead of assuming the
  // deadline.
  if (expired) node_->end(ErrDeadlineExceeded);
  std::lock_guard<std::mutex> lock(node_->mu);
  return node_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

Error Context::Wait(Duration d) const {
  auto now = Clock::now();
  auto cd = std::chrono::duration_cast<Clock::duration>(d);
  Clock::time_point until =
      cd >= Clock::time_point::max() - now ? Clock::time_point::max() : now + cd;
  if (node_->deadline && *node_->deadline < until) until = *node_->deadline;
  {
    std::unique_lock<std::mutex> lock(node_->mu);
    // The loop checks again after each wake-up, because a condition variable may wake without a
    // notification.
    while (!node_->err && Clock::now() < until) {
      if (until == Clock::time_point::max()) {
        node_->cv.wait(lock);
      } else {
        node_->cv.wait_until(lock, until);
      }
    }
    if (node_->err) return node_->err;
  }
  // Time ran out without an error. If it was the deadline that passed, `Err` records it and ends
  // the children; if only `d` passed, it returns no error.
  return Err();
}

}  // namespace qv::base
