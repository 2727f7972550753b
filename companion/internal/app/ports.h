// What the application service needs of the parts it builds and drives but
// does not implement: the capture pipeline with its upload drain, the addon
// data exchange with its SavedVariables cache, the self-updater and the
// addon updater.
//
//   app::Options o{.Dirs = dirs, .Config = cfg};
//   o.Parts.NewPipeline = [](app::PipelineOptions po) { return wrapPipeline(std::move(po)); };
//   auto svc = app::App::New(std::move(o));
//
// Each part is handed to the service as a factory in `Parts`; the service
// calls each factory once, in `New`, with the options it fills (its own
// operations go down as function values there), and owns what it returns.
// The records below are the parts' answers as the service reads them.
//
// May use: base, platform/fileid, platform/syserr, addon, addonparts, addonupdater, browser,
// character, client, config, fileio, logger, logging, paths, picker, pipeline, queue, secret,
// session, state, ui, updater, watch, wow.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/client/client.h"
#include "companion/internal/config/config.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/watch/watch.h"

namespace qv::app {

using Clock = std::function<base::Time()>;

// ---- Capture pipeline and upload drain ----

// The pipeline's part of the status snapshot, written unchanged
// (pipeline::WriteJSON).
using Held = pipeline::Held;
using PipelineStatus = pipeline::Status;

// One character export of the addon and whether it came from the install
// whose log is watched; the pipeline turns these into its logger records.
struct ExportRecord {
  addon::Export Export;
  bool Preferred = false;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  // One log poll. Main loop only.
  virtual base::Error Tick(base::Time now) = 0;
  // The 401 or 403 that stopped the heartbeat, once; then nothing.
  virtual base::Error HeartbeatRefused() = 0;
  // Sends a live snapshot when one is due; returns only a 401 or 403.
  virtual base::Error Live(const base::Context& ctx, base::Time now) = 0;
  // Sends the queue's items; a 401 or 403 comes back as the client's Error.
  virtual base::Error Drain(const base::Context& ctx) = 0;
  // Any thread.
  virtual PipelineStatus Status() = 0;
  virtual void SetConfig(const config::Config& cfg) = 0;
  // False (and no change) while a report is open.
  virtual bool SetWatch(std::unique_ptr<watch::Watcher> watcher) = 0;
  virtual void ResumeHeartbeat() = 0;
  // Stops the heartbeats; saves nothing.
  virtual base::Error Close() = 0;
};

struct PipelineOptions {
  std::string StateDir;
  std::shared_ptr<const client::Client> Client;
  queue::Queue* Queue = nullptr;  // owned by the service, outlives the pipeline
  std::unique_ptr<watch::Watcher> Watch;
  config::Config Config;
  logging::Logger Log;
  std::function<std::vector<ExportRecord>()> Records;
  base::Duration HeartbeatEvery{};
};

// ---- Addon data exchange ----

// The exchange's status, as the snapshot words it.
struct SyncStatus {
  base::Time SeenAt;
  std::string SimRequestState;
  int64_t SentCount = 0;
  base::Time SentAt;
  std::string Refusal;
  base::Time RefusedAt;
  struct {
    base::Time At;
  } Checked;
};

// The parsed SavedVariables files, shared by the exchange and the service;
// a file is parsed again only when its size or modification time changed.
class ExportCache {
 public:
  virtual ~ExportCache() = default;
  // The file's character exports. Errors: the file's stat, read or parse.
  virtual base::Result<addon::ExportList> Exports(const std::string& path) = 0;
};

class AddonSync {
 public:
  virtual ~AddonSync() = default;
  // One exchange pass (calls Paths under its own pass lock).
  virtual base::Error Poll(const base::Context& ctx, base::Time now) = 0;
  virtual SyncStatus Status() = 0;
  // Fetches the inbox now; returns the check time.
  virtual base::Result<base::Time> CheckNow(const base::Context& ctx, base::Time now) = 0;
};

struct SyncOptions {
  std::function<std::vector<std::string>()> Paths;
  std::shared_ptr<const client::Client> API;
  logging::Logger Log;
  base::Duration Every{};
  std::shared_ptr<ExportCache> Cache;
  std::string StateDir;
  Clock Now;
};

// ---- Self-updater ----

class Updater {
 public:
  virtual ~Updater() = default;
  // Whether an update was staged in this call.
  virtual base::Result<bool> Poll(const base::Context& ctx, base::Time now) = 0;
};

struct UpdaterOptions {
  std::string Dir;
  std::string FeedBase;
  std::shared_ptr<client::Transport> HTTP;
  logging::Logger Log;
  std::string Version;
  std::string PublicKey;
  std::string OS;
  std::string Arch;
};

// The staged update's file in the update folder.
std::string PendingPath(const std::string& updateDir);

// ---- Addon updater ----

struct FamilyView {
  bool Present = false;
  std::string Version;
  std::string Ready;
  bool Fresh = false;
};

struct InstallView {
  FamilyView Addon;
  FamilyView Data;
};

// One addon release family: its folders (the main one first) and its
// version order.
struct AddonFamily {
  std::string Key;
  std::vector<std::string> Folders;
  std::function<bool(std::string_view a, std::string_view b)> Newer;
};

// A folder's version from its .toc; `Found` when the .toc opened.
struct VersionRead {
  std::string Version;
  bool Found = false;
};

// The updater's fixed error values, compared by identity.
struct AddonErrors {
  base::Error NoKey;
  base::Error GameRunning;
  base::Error ReleaseUnavailable;
  base::Error NoRelease;
};

class AddonUpdater {
 public:
  virtual ~AddonUpdater() = default;
  virtual bool Due(base::Time now) = 0;
  virtual void Tick(const base::Context& ctx, base::Time now) = 0;
  virtual base::Error Install(const base::Context& ctx, const std::string& install) = 0;
  virtual InstallView View(const std::string& install, base::Time since) = 0;
  virtual bool Keyed() = 0;
  // The fixed family list, in order, and the .toc reader.
  virtual std::vector<AddonFamily> Families() = 0;
  virtual VersionRead ReadVersion(const std::string& addonsDir, const std::string& folder) = 0;
  virtual const AddonErrors& Errors() = 0;
};

struct AddonUpdaterOptions {
  std::string Dir;
  std::string FeedBase;
  std::shared_ptr<client::Transport> HTTP;
  logging::Logger Log;
  std::string PublicKey;
  std::function<std::vector<std::string>()> Installs;
  std::function<bool()> Enabled;
  Clock Now;
};

// ---- The factories ----

struct Parts {
  std::function<base::Result<std::unique_ptr<Pipeline>>(PipelineOptions)> NewPipeline;
  std::function<std::shared_ptr<ExportCache>()> NewCache;
  std::function<std::unique_ptr<AddonSync>(SyncOptions)> NewSync;
  std::function<std::unique_ptr<Updater>(UpdaterOptions)> NewUpdater;
  std::function<std::unique_ptr<AddonUpdater>(AddonUpdaterOptions)> NewAddonUpdater;
};

}  // namespace qv::app
