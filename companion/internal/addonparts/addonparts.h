// The addon exchange as the application service takes it: the factories
// of app::Parts for the SavedVariables cache and the addon sync.
//
//   app::Parts parts{..., .NewCache = addonparts::NewCache, .NewSync = addonparts::NewSync, ...};
//
// NewSync runs addon::Sync on the site client (through client::AddonAPI)
// and on the very addon::Cache that NewCache made, so the service's
// status snapshot and the sync parse each file once per change.
//
// May use: addon, app, client.
#pragma once

#include <memory>

#include "companion/internal/addon/savedvars.h"
#include "companion/internal/app/ports.h"

namespace qv::addonparts {

// A new, empty cache of parsed SavedVariables files.
std::shared_ptr<app::ExportCache> NewCache();

// The addon sync. `o.Cache` from NewCache is shared; any other (or none)
// gives the sync a cache of its own.
std::unique_ptr<app::AddonSync> NewSync(app::SyncOptions o);

// The addon::Cache behind a cache from NewCache, or null for another.
std::shared_ptr<addon::Cache> CacheOf(const std::shared_ptr<app::ExportCache>& cache);

}  // namespace qv::addonparts
