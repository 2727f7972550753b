// The site client as the addon sync's site (addon::API).
//
//   auto site = client::NewAddonAPI(client);           // std::shared_ptr<addon::API>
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

#include "companion/internal/addon/sync.h"
#include "companion/internal/client/client.h"

namespace qv::client {

std::shared_ptr<addon::API> NewAddonAPI(std::shared_ptr<const Client> client);

// The error with an addon::SiteRefusal attached when it holds a refusal;
// any other error unchanged.
base::Error withRefusal(const base::Error& err);

}  // namespace qv::client
