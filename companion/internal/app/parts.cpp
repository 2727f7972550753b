// Adapters from the service's ports onto the components that implement
// them.
#include "companion/internal/app/parts.h"

#include "companion/internal/addonparts/addonparts.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/logger/logger.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/updater/updater.h"

namespace qv::app {

namespace {

// ---- Capture pipeline ----

class realPipeline : public Pipeline {
 public:
  realPipeline(std::shared_ptr<const client::Client> c, std::unique_ptr<pipeline::Pipeline> p)
      : client_(std::move(c)), p_(std::move(p)) {}

  base::Error Tick(base::Time now) override { return p_->Tick(now); }
  base::Error HeartbeatRefused() override { return p_->HeartbeatRefused(); }
  base::Error Live(const base::Context& ctx, base::Time now) override { return p_->Live(ctx, now); }
  base::Error Drain(const base::Context& ctx) override { return p_->Drain(ctx); }
  PipelineStatus Status() override { return p_->Status(); }
  void SetConfig(const config::Config& cfg) override { p_->SetConfig(cfg); }
  // The watcher is handed over whatever the answer: after a false the caller no longer has it and
  // must build another to try again.
  bool SetWatch(std::unique_ptr<watch::Watcher> watcher) override {
    return p_->SetWatch(std::shared_ptr<watch::Watcher>(std::move(watcher)));
  }
  void ResumeHeartbeat() override { p_->ResumeHeartbeat(); }
  // The port wants a result, so this one is always the empty error.
  base::Error Close() override {
    p_->Close();
    return {};
  }

 private:
  // The pipeline keeps a plain pointer to the client: held here for its life.
  std::shared_ptr<const client::Client> client_;
  // Declared after client_ and so destroyed before it: the plain pointer inside the pipeline stays
  // valid through the pipeline's own destructor. Swapping the two members would break that.
  std::unique_ptr<pipeline::Pipeline> p_;
};

// Turns the service's options into the component's. An empty Records stays an empty function
// instead of becoming a wrapper that would call nothing and throw.
base::Result<std::unique_ptr<Pipeline>> newPipeline(PipelineOptions o) {
  std::function<std::vector<logger::Record>()> records;
  if (o.Records) {
    // The closure takes the service's function over, since `o` is gone once this factory returns.
    // The exports are asked for anew on each call, so nothing is kept between two calls.
    records = [from = std::move(o.Records)] {
      std::vector<logger::Record> out;
      for (ExportRecord& r : from()) {
        // One call per export, because the preferred flag applies to a whole call and may differ
        // from one export to the next. Exports that yield one and two records give three, in the
        // order of the exports.
        std::vector<logger::Record> one = logger::Records({std::move(r.Export)}, r.Preferred);
        out.insert(out.end(), one.begin(), one.end());
      }
      return out;
    };
  }
  // The client goes down as a plain pointer while `o.Client` keeps its ownership. The adapter
  // takes that ownership over below, and moving a shared_ptr leaves the object at its address, so
  // the pointer stays good.
  auto p = pipeline::Pipeline::New({
      .StateDir = std::move(o.StateDir),
      .Client = o.Client.get(),
      .Queue = o.Queue,
      .Watch = std::shared_ptr<watch::Watcher>(std::move(o.Watch)),
      .Config = std::move(o.Config),
      .Log = std::move(o.Log),
      .Records = std::move(records),
      .HeartbeatEvery = o.HeartbeatEvery,
  });
  // On failure no adapter is built, and the client reference still in `o` is released on return.
  if (!p) return base::Fail(p.error());
  return std::unique_ptr<Pipeline>(new realPipeline(std::move(o.Client), std::move(*p)));
}

// ---- Self-updater ----

class realUpdater : public Updater {
 public:
  explicit realUpdater(updater::Updater u) : u_(std::move(u)) {}
  base::Result<bool> Poll(const base::Context& ctx, base::Time now) override {
    return u_.Poll(ctx, now);
  }

 private:
  updater::Updater u_;
};

std::unique_ptr<Updater> newUpdater(UpdaterOptions o) {
  return std::make_unique<realUpdater>(updater::New({
      .Dir = std::move(o.Dir),
      .FeedBase = std::move(o.FeedBase),
      .HTTP = std::move(o.HTTP),
      .Log = std::move(o.Log),
      .Version = std::move(o.Version),
      .PublicKey = std::move(o.PublicKey),
      .OS = std::move(o.OS),
      .Arch = std::move(o.Arch),
  }));
}

// ---- Addon updater ----

FamilyView viewOf(const addonupdater::FamilyView& v) {
  return {.Present = v.Present, .Version = v.Version, .Ready = v.Ready, .Fresh = v.Fresh};
}

// Most calls go to the updater in `u_`, but Families and ReadVersion use the component's free
// functions, so their answers do not depend on this instance.
class realAddonUpdater : public AddonUpdater {
 public:
  explicit realAddonUpdater(std::unique_ptr<addonupdater::Updater> u) : u_(std::move(u)) {}

  bool Due(base::Time now) override { return u_->Due(now); }
  void Tick(const base::Context& ctx, base::Time now) override { u_->Tick(ctx, now); }
  base::Error Install(const base::Context& ctx, const std::string& install) override {
    return u_->Install(ctx, install);
  }
  InstallView View(const std::string& install, base::Time since) override {
    addonupdater::InstallView v = u_->View(install, since);
    return {.Addon = viewOf(v.Addon), .Data = viewOf(v.Data)};
  }
  bool Keyed() override { return u_->Keyed(); }
  std::vector<AddonFamily> Families() override {
    std::vector<AddonFamily> out;
    // Each closure below keeps the address of its family, so this must iterate over the
    // component's own lasting list. Were Families() to return a list by value, every Newer would
    // point at a destroyed element once this method returned.
    for (const addonupdater::Family& f : addonupdater::Families()) {
      const addonupdater::Family* fam = &f;  // the families are constants
      out.push_back(
          {.Key = f.Key,
           .Folders = f.Folders,
           .Newer = [fam](std::string_view a, std::string_view b) { return fam->Newer(a, b); }});
    }
    return out;
  }
  VersionRead ReadVersion(const std::string& addonsDir, const std::string& folder) override {
    addonupdater::TocVersion v = addonupdater::ReadVersion(addonsDir, folder);
    return {.Version = std::move(v.Version), .Found = v.Found};
  }
  // The reference is to a member, so it is valid only while this adapter lives.
  const AddonErrors& Errors() override { return errors_; }

 private:
  std::unique_ptr<addonupdater::Updater> u_;
  // These are copies of the component's own error values, because callers compare them by
  // identity: a new error with the same text would not match what Install returns.
  AddonErrors errors_{.NoKey = addonupdater::ErrNoKey,
                      .GameRunning = addonupdater::ErrGameRunning,
                      .ReleaseUnavailable = addonupdater::ErrReleaseUnavailable,
                      .NoRelease = addonupdater::ErrNoRelease};
};

// Installs, Enabled and Now are passed on as functions, not as values read here, so whatever they
// refer to must outlive the updater built from them.
std::unique_ptr<AddonUpdater> newAddonUpdater(AddonUpdaterOptions o) {
  return std::make_unique<realAddonUpdater>(addonupdater::New({
      .Dir = std::move(o.Dir),
      .FeedBase = std::move(o.FeedBase),
      .HTTP = std::move(o.HTTP),
      .Log = std::move(o.Log),
      .PublicKey = std::move(o.PublicKey),
      .Installs = std::move(o.Installs),
      .Enabled = std::move(o.Enabled),
      .Now = std::move(o.Now),
  }));
}

}  // namespace

// The cache and sync factories already have the port's signatures and go in directly; the other
// three wrap their component in an adapter from above. None of those three keeps state, so each
// call builds an independent part.
Parts DefaultParts() {
  return {
      .NewPipeline = newPipeline,
      .NewCache = addonparts::NewCache,
      .NewSync = addonparts::NewSync,
      .NewUpdater = newUpdater,
      .NewAddonUpdater = newAddonUpdater,
  };
}

}  // namespace qv::app
