#include "testing/appfakes/appfakes.h"

namespace qv::appfakes {

namespace {

class pipeline : public app::Pipeline {
 public:
  explicit pipeline(std::shared_ptr<FakePipeline> f) : f_(std::move(f)) {}
  base::Error Tick(base::Time) override { return note("Tick", f_->tickErr); }
  base::Error HeartbeatRefused() override {
    std::lock_guard l(f_->mu);
    f_->calls.push_back("HeartbeatRefused");
    base::Error r = f_->refused;
    f_->refused = {};
    return r;
  }
  base::Error Live(const base::Context&, base::Time) override { return note("Live", f_->liveErr); }
  base::Error Drain(const base::Context&) override {
    std::function<void()> hook;
    {
      std::lock_guard l(f_->mu);
      hook = f_->onDrain;
    }
    if (hook) hook();
    return note("Drain", f_->drainErr);
  }
  app::PipelineStatus Status() override {
    std::lock_guard l(f_->mu);
    return f_->status;
  }
  void SetConfig(const config::Config& cfg) override {
    std::lock_guard l(f_->mu);
    f_->configs.push_back(cfg);
  }
  bool SetWatch(std::unique_ptr<watch::Watcher> watcher) override {
    std::lock_guard l(f_->mu);
    f_->calls.push_back("SetWatch");
    if (f_->acceptWatch) f_->watcher = std::move(watcher);
    return f_->acceptWatch;
  }
  void ResumeHeartbeat() override {
    std::lock_guard l(f_->mu);
    ++f_->resumes;
  }
  base::Error Close() override {
    std::lock_guard l(f_->mu);
    f_->closed = true;
    return {};
  }

 private:
  base::Error note(const char* name, const base::Error& err) {
    std::lock_guard l(f_->mu);
    f_->calls.push_back(name);
    return err;
  }
  std::shared_ptr<FakePipeline> f_;
};

class sync : public app::AddonSync {
 public:
  explicit sync(std::shared_ptr<FakeSync> f) : f_(std::move(f)) {}
  base::Error Poll(const base::Context&, base::Time) override {
    std::lock_guard l(f_->mu);
    ++f_->polls;
    return f_->pollErr;
  }
  app::SyncStatus Status() override {
    std::lock_guard l(f_->mu);
    return f_->status;
  }
  base::Result<base::Time> CheckNow(const base::Context&, base::Time now) override {
    std::lock_guard l(f_->mu);
    ++f_->checks;
    if (f_->checkErr) return base::Fail(f_->checkErr);
    f_->status.Checked.At = now;
    return now;
  }

 private:
  std::shared_ptr<FakeSync> f_;
};

class updater : public app::Updater {
 public:
  explicit updater(std::shared_ptr<FakeUpdater> f) : f_(std::move(f)) {}
  base::Result<bool> Poll(const base::Context&, base::Time) override {
    std::lock_guard l(f_->mu);
    ++f_->polls;
    return f_->answer;
  }

 private:
  std::shared_ptr<FakeUpdater> f_;
};

class addonUpdater : public app::AddonUpdater {
 public:
  explicit addonUpdater(std::shared_ptr<FakeAddonUpdater> f) : f_(std::move(f)) {}
  bool Due(base::Time) override {
    std::lock_guard l(f_->mu);
    return f_->due;
  }
  void Tick(const base::Context&, base::Time) override {
    std::function<void()> hook;
    {
      std::lock_guard l(f_->mu);
      ++f_->ticks;
      hook = f_->onTick;
    }
    if (hook) hook();
  }
  base::Error Install(const base::Context&, const std::string& install) override {
    std::lock_guard l(f_->mu);
    f_->installed.push_back(install);
    return f_->installErr;
  }
  app::InstallView View(const std::string& install, base::Time) override {
    std::lock_guard l(f_->mu);
    auto it = f_->views.find(install);
    return it == f_->views.end() ? app::InstallView{} : it->second;
  }
  bool Keyed() override {
    std::lock_guard l(f_->mu);
    return f_->keyed;
  }
  std::vector<app::AddonFamily> Families() override {
    auto dotted = [](std::string_view a, std::string_view b) { return a > b; };
    return {{"addon", {"Quorvane", "QuorvaneInbox"}, dotted}, {"data", {"QuorvaneData"}, dotted}};
  }
  app::VersionRead ReadVersion(const std::string& addonsDir, const std::string& folder) override {
    std::lock_guard l(f_->mu);
    auto it = f_->tocs.find(addonsDir + "/" + folder);
    if (it == f_->tocs.end()) return {};
    return {it->second, true};
  }
  const app::AddonErrors& Errors() override { return f_->errors; }

 private:
  std::shared_ptr<FakeAddonUpdater> f_;
};

}  // namespace

std::vector<std::string> FakePipeline::Calls() {
  std::lock_guard l(mu);
  return calls;
}

void FakePipeline::ClearCalls() {
  std::lock_guard l(mu);
  calls.clear();
}

base::Result<addon::ExportList> FakeCache::Exports(const std::string& path) {
  std::lock_guard l(mu);
  auto it = files.find(path);
  if (it == files.end()) return base::Fail(base::Error::New("stat " + path + ": no such file"));
  return std::make_shared<const std::vector<addon::Export>>(it->second);
}

FakeAddonUpdater::FakeAddonUpdater() {
  errors.NoKey = base::Error::New(
      "addonupdater: this build has no minisign public key, so it installs no addon");
  errors.GameRunning = base::Error::New("addonupdater: the game is running");
  errors.ReleaseUnavailable =
      base::Error::New("addonupdater: the release could not be downloaded or verified");
  errors.NoRelease = base::Error::New("addonupdater: no signed addon release was found");
}

Fakes::Fakes()
    : pipe(std::make_shared<FakePipeline>()),
      sync(std::make_shared<FakeSync>()),
      cache(std::make_shared<FakeCache>()),
      updater(std::make_shared<FakeUpdater>()),
      addons(std::make_shared<FakeAddonUpdater>()) {}

app::Parts Fakes::Parts() const {
  app::Parts p;
  p.NewPipeline =
      [f = pipe](app::PipelineOptions o) -> base::Result<std::unique_ptr<app::Pipeline>> {
    std::lock_guard l(f->mu);
    f->watcher = std::move(o.Watch);
    f->opts = std::move(o);
    return std::unique_ptr<app::Pipeline>(new pipeline(f));
  };
  p.NewCache = [f = cache] { return std::shared_ptr<app::ExportCache>(f); };
  p.NewSync = [f = sync](app::SyncOptions o) {
    std::lock_guard l(f->mu);
    f->opts = o;
    return std::unique_ptr<app::AddonSync>(new class sync(f));
  };
  p.NewUpdater = [f = updater](app::UpdaterOptions o) {
    std::lock_guard l(f->mu);
    f->opts = o;
    return std::unique_ptr<app::Updater>(new class updater(f));
  };
  p.NewAddonUpdater = [f = addons](app::AddonUpdaterOptions o) {
    std::lock_guard l(f->mu);
    f->opts = o;
    return std::unique_ptr<app::AddonUpdater>(new addonUpdater(f));
  };
  return p;
}

}  // namespace qv::appfakes
