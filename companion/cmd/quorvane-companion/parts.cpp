/*
 * Fills a table of factories that the application service calls to make its components, so that
 * only the SavedVariables cache exists when the table is returned. The client and pipeline
 * factories pass a construction error back to the caller as a failed result.
 */
#include "companion/cmd/quorvane-companion/parts.h"

#include <memory>

#include "companion/internal/addon/savedvars.h"
#include "companion/internal/addon/sync.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/client/client.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/updater/updater.h"
#include "companion/internal/watch/watch.h"

namespace qv::cmd {

app::Parts RealParts() {
  // The service reads the exports through the cache the exchange fills, so
  // each SavedVariables file is parsed once per change.
  auto cache = std::make_shared<addon::Cache>();
  // NewCache and NewSync each capture the shared pointer by value, which keeps the cache alive
  // after this function returns. Every NewCache call on one table gives the same object; a second
  // RealParts call starts a separate cache.
  return {
      .NewCache = [cache] { return cache; },
      .NewClient = [](const std::string& base,
                      client::Options o) -> base::Result<std::shared_ptr<client::Client>> {
        auto c = client::Client::New(base, std::move(o));
        if (!c) return base::Fail(c.error());
        // New yields the client by value, so it is moved into shared ownership, after the error
        // check because a failed result holds no client.
        return std::make_shared<client::Client>(std::move(*c));
      },
      .NewQueue = [](const std::string& dir,
                     queue::Options o) { return queue::Queue::Open(dir, o); },
      .NewWatcher = [](watch::Options o) { return std::make_unique<watch::Watcher>(std::move(o)); },
      .NewPipeline = [](pipeline::Options o) -> base::Result<std::shared_ptr<pipeline::Capture>> {
        auto p = pipeline::Pipeline::New(std::move(o));
        if (!p) return base::Fail(p.error());
        return std::shared_ptr<pipeline::Capture>(std::move(*p));
      },
      .NewSync =
          [cache](addon::Options o) {
            // Replaces any cache the caller put in the options; a different one here would split
            // the exchange from what NewCache hands out.
            o.Cache = cache;
            return std::make_shared<addon::Sync>(std::move(o));
          },
      .NewUpdater =
          [](updater::Options o) {
            return std::make_shared<updater::Updater>(updater::New(std::move(o)));
          },
      .NewAddonUpdater =
          [](addonupdater::Options o) {
            return std::shared_ptr<addonupdater::Keeper>(addonupdater::New(std::move(o)));
          },
  };
}

}  // namespace qv::cmd
