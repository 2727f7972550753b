// The site client as the addon sync's site (addon::API).
//
//   auto site = std::make_shared<client::AddonAPI>(client);
//   addon::Sync sync({.Paths = ..., .API = site, ...});
//
// Calls go to Client::AddonInbox and Client::PostAddonExports unchanged; a
// refusal by the site additionally carries addon::SiteRefusal (its reason,
// and the fields a 400 answer names with a message), wrapping the
// client::Error, so the sync can ask Reason and Refuses while callers
// still find the client::Error (and its status) through the chain.
//
// May use: base, addon, character, fight, logging, summary.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "companion/internal/addon/sync.h"
#include "companion/internal/client/client.h"

namespace qv::client {

class AddonAPI : public addon::API {
 public:
  explicit AddonAPI(std::shared_ptr<const Client> client) : c_(std::move(client)) {}

  base::Result<addon::Inbox> AddonInbox(const base::Context& ctx) override;
  base::Result<addon::ExportsResult> PostAddonExports(const base::Context& ctx,
                                                      const std::vector<addon::Export>& exports,
                                                      const addon::Outbox* outbox) override;

 private:
  std::shared_ptr<const Client> c_;
};

// The error with an addon::SiteRefusal attached when it holds a refusal;
// any other error unchanged.
base::Error withRefusal(const base::Error& err);

}  // namespace qv::client
