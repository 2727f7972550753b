// A scripted fake of the addon sync's site (addon::API), for tests.
//
//   auto site = std::make_shared<addonfix::FakeAPI>();
//   site->inbox.Messages = {...};                       // what every fetch answers
//   site->inboxErrors.push_back(base::Error::New("offline"));   // the next fetch fails
//   site->postAnswers.push_back(addonfix::Refusal(400, "bad", {"characters"}));
//   ... sync.Poll(...) ...; site->posts[0].exports ...
//
// May use: base, addon.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "companion/internal/addon/sync.h"

namespace qv::addonfix {

// An error as the site client's adapter gives it for a refusal.
base::Error Refusal(std::string reason, std::set<std::string> fields);

class FakeAPI : public addon::API {
 public:
  struct Post {
    std::vector<addon::Export> Exports;
    std::optional<addon::Outbox> Outbox;
  };

  base::Result<addon::Inbox> AddonInbox(const base::Context& ctx) override;
  base::Result<addon::ExportsResult> PostAddonExports(const base::Context& ctx,
                                                      const std::vector<addon::Export>& exports,
                                                      const addon::Outbox* outbox) override;

  // Answers, used once each in order; when none is left, the defaults.
  std::deque<base::Result<addon::ExportsResult>> postAnswers;
  std::deque<base::Error> inboxErrors;
  addon::Inbox inbox;                  // the default answer of a fetch
  addon::ExportsResult exportsResult;  // the default answer of a post

  // What arrived.
  std::vector<Post> posts;
  int fetches = 0;
};

}  // namespace qv::addonfix
