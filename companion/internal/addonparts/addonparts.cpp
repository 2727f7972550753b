/*
 * Adapts addon::Cache and addon::Sync to the interfaces the application service holds. NewCache
 * hides a cache inside an exportCache, and NewSync takes it out again through CacheOf, so both
 * sides read through one object. Polls and checks are forwarded with their results unchanged; the
 * status is copied into the service's own type.
 */
#include "companion/internal/addonparts/addonparts.h"

#include "companion/internal/addon/sync.h"
#include "companion/internal/client/addon_api.h"

namespace qv::addonparts {

namespace {

class exportCache : public app::ExportCache {
 public:
  base::Result<addon::ExportList> Exports(const std::string& path) override {
    return cache->Exports(path);
  }
  std::shared_ptr<addon::Cache> cache = std::make_shared<addon::Cache>();
};

class addonSync : public app::AddonSync {
 public:
  explicit addonSync(addon::Options o) : sync_(std::move(o)) {}

  base::Error Poll(const base::Context& ctx, base::Time now) override {
    return sync_.Poll(ctx, now);
  }
  app::SyncStatus Status() override {
    addon::Status s = sync_.Status();
    // Copied field by field, so a field added to addon::Status stays invisible to the service
    // until it is added here too.
    app::SyncStatus out{.SeenAt = s.SeenAt,
                        .SimRequestState = s.SimRequestState,
                        .SentCount = s.SentCount,
                        .SentAt = s.SentAt,
                        .Refusal = s.Refusal,
                        .RefusedAt = s.RefusedAt};
    out.Checked.At = s.Checked.At;
    return out;
  }
  base::Result<base::Time> CheckNow(const base::Context& ctx, base::Time now) override {
    return sync_.CheckNow(ctx, now);
  }

 private:
  addon::Sync sync_;
};

}  // namespace

std::shared_ptr<app::ExportCache> NewCache() { return std::make_shared<exportCache>(); }

std::shared_ptr<addon::Cache> CacheOf(const std::shared_ptr<app::ExportCache>& cache) {
  // A null `cache` also gives null, because dynamic_cast passes a null pointer through.
  auto* ours = dynamic_cast<exportCache*>(cache.get());
  return ours == nullptr ? nullptr : ours->cache;
}

std::unique_ptr<app::AddonSync> NewSync(app::SyncOptions o) {
  // Rename is left unset, so the sync falls back to its own default for it.
  return std::make_unique<addonSync>(addon::Options{
      .Paths = std::move(o.Paths),
      .API = std::make_shared<client::AddonAPI>(std::move(o.API)),
      .Log = std::move(o.Log),
      .Every = o.Every,
      .Cache = CacheOf(o.Cache),
      .StateDir = std::move(o.StateDir),
      .Now = std::move(o.Now),
  });
}

}  // namespace qv::addonparts
