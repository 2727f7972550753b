// Error chains: a node holds its text, its causes and an optional typed
// payload. `Is` and `As` walk the causes depth first.
#include "base/error.h"

namespace qv::base {

namespace {
// `Message` returns a reference, so an empty Error needs a string that outlives the call.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::Wrap(std::string message, Error cause) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  // An empty cause is left out, so an error wrapped around nothing simply has no causes.
  if (cause) node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error Error::Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (Error& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  // A single remaining error is returned as it is, without a new node, so its message and payload
  // stay directly on it.
  if (kept.size() == 1) return kept.front();
  auto node = std::make_shared<Node>();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) node->message += '\n';
    node->message += kept[i].Message();
  }
  // Moved only now, because the loop above still reads the messages from `kept`.
  node->causes = std::move(kept);
  return Error(std::move(node));
}

const std::string& Error::Message() const { return node_ ? node_->message : emptyText(); }

// Compares nodes, never texts, so only copies of the same error match. An empty error matches
// nothing, not even another empty one.
bool Error::Is(const Error& target) const {
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

std::vector<Error> Error::Causes() const { return node_ ? node_->causes : std::vector<Error>{}; }

// A node's own payload comes before those of its causes, and the type must be exactly the same, so
// a base class does not match. The pointer is borrowed from the node's payload.
const void* Error::find(const std::type_info& type) const {
  if (!node_) return nullptr;
  if (node_->payloadType && *node_->payloadType == type) {
    return node_->payload.get();
  }
  for (const Error& cause : node_->causes) {
    if (const void* p = cause.find(type)) return p;
  }
  return nullptr;
}

}  // namespace qv::base
