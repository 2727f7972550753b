// Fakes of the parts the application service builds, for its tests.
//
//   appfakes::Fakes f;                          // one of each, observable
//   app::Options o{.Dirs = dirs, .Settings = settings, .Parts = f.Parts()};
//   auto svc = app::App::New(std::move(o));
//   f.pipe->status.Logging = true;              // what the next Status answers
//   f.pipe->drainErr = someRefusal;             // what the next Drain answers
//
// Each fake implements the interface its part declares; the factories hand
// the service the very fakes here, which it shares with the test, so a test
// keeps reading and scripting them. Every fake is safe for concurrent use.
//
// May use: addon, addonupdater, app, config, fakesite, logging, pipeline, platformfakes, secret,
// updater, watch.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "companion/internal/addon/savedvars.h"
#include "companion/internal/addon/sync.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/app/app.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/updater/updater.h"
#include "companion/internal/watch/watch.h"

namespace qv::appfakes {

class FakePipeline : public pipeline::Capture {
 public:
  std::mutex mu;
  pipeline::Options opts;                   // as the service built it (Watch moved out)
  std::shared_ptr<watch::Watcher> watcher;  // the last watcher handed over and accepted
  std::vector<std::string> calls;           // "Tick", "HeartbeatRefused", "Live", "Drain", ...
  pipeline::Status status;
  base::Error tickErr, liveErr, drainErr;
  base::Error refused;  // answered once by HeartbeatRefused
  bool acceptWatch = true;
  std::vector<config::Config> configs;
  int resumes = 0;
  bool closed = false;
  std::function<void()> onDrain;  // runs inside Drain, before it answers
  bool waiting = true;            // what UploadsWaiting answers

  std::vector<std::string> Calls();
  void ClearCalls();

  base::Error Tick(base::Time now) override;
  void SetConfig(config::Config c) override;
  bool SetWatch(std::shared_ptr<watch::Watcher> w) override;
  base::Error Drain(const base::Context& ctx) override;
  pipeline::Status Status() override;
  void ResumeHeartbeat() override;
  base::Error HeartbeatRefused() override;
  base::Error Live(const base::Context& ctx, base::Time now) override;
  void Close() override;
  bool UploadsWaiting() override;

 private:
  base::Error note(const char* name, const base::Error& err);
};

class FakeSync : public addon::Exchange {
 public:
  mutable std::mutex mu;
  addon::Options opts;
  addon::Status status;
  base::Error pollErr, checkErr;
  int polls = 0, checks = 0;

  base::Error Poll(const base::Context& ctx, const base::Time& now) override;
  base::Result<base::Time> CheckNow(const base::Context& ctx, const base::Time& now) override;
  addon::Status Status() const override;
};

// Answers the exports set for a path, or the error set for it; a path
// with neither fails as missing.
class FakeCache : public addon::ExportSource {
 public:
  std::mutex mu;
  std::map<std::string, std::vector<addon::Export>> files;
  std::map<std::string, base::Error> errors;
  base::Result<addon::ExportList> Exports(const std::string& path) override;
};

class FakeUpdater : public updater::Poller {
 public:
  std::mutex mu;
  updater::Options opts;
  int polls = 0;
  base::Result<bool> answer = false;

  base::Result<bool> Poll(const base::Context& ctx, base::Time now) override;
};

class FakeAddonUpdater : public addonupdater::Keeper {
 public:
  mutable std::mutex mu;
  addonupdater::Options opts;
  bool due = false;
  int ticks = 0;
  bool keyed = true;
  std::map<std::string, addonupdater::InstallView> views;  // by install path
  base::Error installErr;
  std::vector<std::string> installed;  // paths asked to install
  // The .toc versions by "<addonsDir>/<folder>"; absent: not found.
  std::map<std::string, std::string> tocs;
  std::function<void()> onTick;  // runs inside Tick

  bool Due(base::Time now) override;
  void Tick(const base::Context& ctx, base::Time now) override;
  bool Keyed() const override;
  base::Error Install(const base::Context& ctx, const std::string& install) override;
  addonupdater::InstallView View(const std::string& install, base::Time since) override;
  addonupdater::TocVersion InstalledVersion(const std::string& addons,
                                            const std::string& folder) override;
};

struct Fakes {
  Fakes();
  std::shared_ptr<FakePipeline> pipe;
  std::shared_ptr<FakeSync> sync;
  std::shared_ptr<FakeCache> cache;
  std::shared_ptr<FakeUpdater> updater;
  std::shared_ptr<FakeAddonUpdater> addons;
  // Factories that keep the options they are given and answer the fakes
  // above.
  app::Parts Parts() const;
};

}  // namespace qv::appfakes
