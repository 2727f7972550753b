// Fakes of the parts the application service builds, for its tests.
//
//   appfakes::Fakes f;                          // one of each, observable
//   app::Options o{.Dirs = dirs, .Config = cfg, .Parts = f.Parts()};
//   auto svc = app::App::New(std::move(o));
//   f.pipe->status.Logging = true;              // what the next Status answers
//   f.pipe->drainErr = someRefusal;             // what the next Drain answers
//
// The service owns what the factories return; those forward every call to
// the shared fakes here, so a test keeps reading and scripting them. Every
// fake is safe for concurrent use.
//
// May use: app, config, fakesite, logging, platformfakes, secret, watch.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "companion/internal/app/ports.h"
#include "companion/internal/watch/watch.h"

namespace qv::appfakes {

class FakePipeline {
 public:
  std::mutex mu;
  app::PipelineOptions opts;                // as the service built it (Watch moved out)
  std::shared_ptr<watch::Watcher> watcher;  // the last watcher handed over and accepted
  std::vector<std::string> calls;           // "Tick", "HeartbeatRefused", "Live", "Drain", ...
  app::PipelineStatus status;
  base::Error tickErr, liveErr, drainErr;
  base::Error refused;  // answered once by HeartbeatRefused
  bool acceptWatch = true;
  std::vector<config::Config> configs;
  int resumes = 0;
  bool closed = false;
  std::function<void()> onDrain;  // runs inside Drain, before it answers

  std::vector<std::string> Calls();
  void ClearCalls();
};

class FakeSync {
 public:
  std::mutex mu;
  app::SyncOptions opts;
  app::SyncStatus status;
  base::Error pollErr, checkErr;
  int polls = 0, checks = 0;
};

// Answers the exports set for a path; a path not set fails as missing.
class FakeCache : public app::ExportCache {
 public:
  std::mutex mu;
  std::map<std::string, std::vector<addon::Export>> files;
  base::Result<addon::ExportList> Exports(const std::string& path) override;
};

class FakeUpdater {
 public:
  std::mutex mu;
  app::UpdaterOptions opts;
  int polls = 0;
  base::Result<bool> answer = false;
};

class FakeAddonUpdater {
 public:
  FakeAddonUpdater();
  std::mutex mu;
  app::AddonUpdaterOptions opts;
  bool due = false;
  int ticks = 0;
  bool keyed = true;
  std::map<std::string, app::InstallView> views;  // by install path
  base::Error installErr;
  std::vector<std::string> installed;  // paths asked to install
  // The .toc versions by "<addonsDir>/<folder>"; absent: not found.
  std::map<std::string, std::string> tocs;
  app::AddonErrors errors;
  std::function<void()> onTick;  // runs inside Tick
};

struct Fakes {
  Fakes();
  std::shared_ptr<FakePipeline> pipe;
  std::shared_ptr<FakeSync> sync;
  std::shared_ptr<FakeCache> cache;
  std::shared_ptr<FakeUpdater> updater;
  std::shared_ptr<FakeAddonUpdater> addons;
  // Factories over the fakes above.
  app::Parts Parts() const;
};

}  // namespace qv::appfakes
