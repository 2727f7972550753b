/*
 * Answers the sync from scripted queues and records what it was sent. Each call takes the front
 * entry, then falls back to the standing default once its queue is empty.
 */
#include "testing/addonfix/fakeapi.h"

namespace qv::addonfix {

base::Error Refusal(std::string reason, std::set<std::string> fields) {
  // Built before reason is moved into the typed payload below, which leaves it unspecified.
  std::string text = "api: 400 " + reason;
  return base::Error::Typed(
      addon::SiteRefusal{.Reason = std::move(reason), .Fields = std::move(fields)}, text);
}

base::Result<addon::Inbox> FakeAPI::AddonInbox(const base::Context&) {
  ++fetches;
  if (!inboxErrors.empty()) {
    base::Error err = inboxErrors.front();
    inboxErrors.pop_front();
    // An empty error scripts one successful fetch: a queue of empty, then "offline", succeeds
    // first and fails second.
    if (err) return base::Fail(err);
  }
  return inbox;
}

base::Result<addon::ExportsResult> FakeAPI::PostAddonExports(
    const base::Context&, const std::vector<addon::Export>& exports, const addon::Outbox* outbox) {
  posts.push_back({exports, outbox ? std::optional<addon::Outbox>(*outbox) : std::nullopt});
  if (postAnswers.empty()) return exportsResult;
  auto answer = postAnswers.front();
  postAnswers.pop_front();
  return answer;
}

}  // namespace qv::addonfix
