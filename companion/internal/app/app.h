// The application service: the one object that ties the running program
// together. It reads and changes the settings through the settings store
// (config::Store, the one writer of config.json), holds the game installs
// and the watched Logs folder, keeps the device's pairing (device.h: the
// token cache, the sign-in, the sign-out), and drives its parts from its
// one-second main loop: the site client, the upload queue, the log
// watcher, the pipeline, the addon exchange and both updaters, which the
// entry point makes (Parts) and the service keeps for its life.
//
//   auto svc = app::App::New({.Dirs = dirs, .Settings = settings, .Secret = store, .Log = log,
//                             .Parts = parts});
//   auto ui = (*svc)->Serve();                  // the loopback API (server.h)
//   base::TaskGroup loop;
//   loop.Go([&] { (void)(*svc)->Run(runCtx); });
//   ... loop.Stop(); ui->Close(); (*svc)->Close();
//
// Threads: `Run`/`Step` on the main loop's thread only (Run's upload step on
// a task of its own beside it); everything else
// from any thread (the local API's request threads, the tray, the tasks).
// Every thread the service starts (a sign-in poll, an addon-updater pass)
// runs in its task group (base/tasks.h); `Close` stops the group and waits
// for it, then closes the pipeline.
//
// Lock order (a lock is taken only after the ones left of it):
//   addon exchange's pass lock, addon updater's locks, addonReport_.mu
//     -> mu_ -> the device's lock -> the token cache's lock
//        -> the settings store's lock
//     -> mu_ -> the device's lock -> the pipeline's lock -> the queue's lock
//   failMu_, reportsMu_ and charactersMu_ are taken alone.
// So `mu_` is never held while the site, the browser, the addon exchange or
// the addon updater is called: their callbacks into the service take it.
//
// May use: base, platform/crypto, platform/fileid, platform/process, platform/syserr,
// platform/uptime, addon, addonupdater, browser, character, client, config, copygen, fileio,
// logger, logging, paths, picker, pipeline, queue, secret, session, state, ui, updater, watch,
// wow, device, fault.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tasks.h"
#include "base/time.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/addon/sync.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/app/fault.h"
#include "companion/internal/app/server.h"
#include "companion/internal/app/snapshot.h"
#include "companion/internal/client/client.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/device/device.h"
#include "companion/internal/logger/logger.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/paths/paths.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/secret/secret.h"
#include "companion/internal/state/state.h"
#include "companion/internal/updater/updater.h"
#include "companion/internal/watch/watch.h"
#include "companion/internal/wow/wow.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::app {

// The program's version, a build setting ("0.2.66").
std::string_view Version();

// The platform the site is told of when pairing.
using device::kPlatform;

// How long done reports are kept: 180 days.
inline constexpr base::Duration kRetention = std::chrono::hours(24 * 180);
// The upload step's round while the device is not paired and nothing waits
// to be sent (the step then has little to do).
inline constexpr base::Duration kIdleUploadEvery = std::chrono::seconds(5);
// How often the main loop looks again at the stored game folders.
inline constexpr base::Duration kFolderRecheck = std::chrono::seconds(5);

using Clock = std::function<base::Time()>;

// The parts the service drives, as factories: the entry point hands in the
// real ones (its parts.h), the service's tests fakes. `New` calls each
// once, in the order of the fields, with the options it fills (its own
// operations go down as function values there), and keeps what it returns
// for its life; NewWatcher is called again for each re-targeted watch. The
// exports cache is shared: the real addon exchange reads through the very
// cache that NewCache answers.
struct Parts {
  std::function<std::shared_ptr<addon::ExportSource>()> NewCache;
  // The site client of the base URL.
  std::function<base::Result<std::shared_ptr<client::Client>>(const std::string& base,
                                                              client::Options)>
      NewClient;
  // The upload queue in its folder.
  std::function<base::Result<std::unique_ptr<queue::Queue>>(const std::string& dir, queue::Options)>
      NewQueue;
  std::function<std::unique_ptr<watch::Watcher>(watch::Options)> NewWatcher;
  std::function<base::Result<std::shared_ptr<pipeline::Capture>>(pipeline::Options)> NewPipeline;
  std::function<std::shared_ptr<addon::Exchange>(addon::Options)> NewSync;
  std::function<std::shared_ptr<updater::Poller>(updater::Options)> NewUpdater;
  std::function<std::shared_ptr<addonupdater::Keeper>(addonupdater::Options)> NewAddonUpdater;
};

struct Options {
  paths::Dirs Dirs;
  // The settings file's one owner; default: a store over Dirs.ConfigFile()
  // (its Load errors fail New).
  std::shared_ptr<config::Store> Settings;
  // Default: the settings-file token store over Settings.
  std::shared_ptr<secret::Store> Secret;
  logging::Logger Log;
  // Default: the local clock.
  Clock Now;
  // The clock a report's times follow while it is open (pipeline::Options::
  // Elapsed). Default: platform::SinceBoot when Now is the default too; with
  // a Now of the caller's and no Elapsed, reports follow Now.
  std::function<base::Duration()> Elapsed;
  updater::Options Updater;
  addonupdater::Options Addons;
  client::Retry Retry;
  // Default: browser::Open.
  std::function<base::Error(const std::string& link)> Open;
  // Default: picker::Pick of the system dialog, its programs (zenity or
  // kdialog on Linux) found on PATH.
  std::function<base::Result<std::string>()> PickFolder;
  // Default: wow::Detect.
  std::function<std::vector<wow::Install>()> Detect;
  // The sign-in poll period; zero or less: the site's.
  base::Duration ConnectInterval{};
  base::Duration HeartbeatEvery{};
  // How often Run's upload step comes while the device is not paired and
  // nothing waits to be sent (no report open, the queue empty). Zero or
  // less: kIdleUploadEvery.
  base::Duration IdleUploadEvery{};
  // The parts the service builds; every factory is required.
  app::Parts Parts;
  // The site client's transport; default: the client's own.
  std::shared_ptr<client::Transport> HTTP;
  // The computer's name; default: the host name.
  std::function<std::string()> HostName;
};

// The body of POST /api/settings.
struct Settings {
  std::string Visibility;
  std::optional<std::vector<std::string>> WoWPaths;
  std::optional<character::Character> LoggingCharacter;
  std::optional<bool> KeepAddonUpdated;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds every part in order (see app.cpp). Errors: the random source,
  // the site client, the queue, the pipeline, a factory that built nothing.
  static base::Result<std::unique_ptr<App>> New(Options o);

  // Until `ctx` ends: a capture step once a second on this thread, and an
  // upload step on a task of its own, so that reading the log never waits
  // for the site. The capture loop's tick is the only timer: after each
  // capture step it hands the upload task the tick while the device is
  // paired and not signed out (the drain, the addon exchange, the installed
  // addons and the update check come once a second), while something waits
  // to be sent (Capture::UploadsWaiting), or when its idle round
  // (IdleUploadEvery) has come; the task sleeps until then. Returns the
  // context's error. Ticks that come while a step runs are dropped.
  base::Error Run(const base::Context& ctx);
  // One pass of the main loop: the capture step, then the upload step.
  void Step(const base::Context& ctx, base::Time now);
  // Capture: the watch re-targeted, an addon-updater pass started when due,
  // one log poll. Never calls the site.
  void CaptureStep(base::Time now);
  // Uploads: a refused heartbeat, the live snapshot, then (paired and not
  // signed out) the drain, the addon exchange, the installed addons and the
  // update check.
  void UploadStep(const base::Context& ctx, base::Time now);
  // Ends the background tasks, then closes the pipeline.
  base::Error Close();

  // ---- Sign-in and pairing (the device's) ----
  base::Error Pair(const base::Context& ctx, const std::string& code);
  // Whether the site revoked the device, and the local failure.
  std::pair<bool, base::Error> Unpair(const base::Context& ctx);
  base::Error StartConnect(const base::Context& ctx);
  void CancelConnect();
  base::Error ReopenConnect();

  // ---- Status (status.cpp) ----
  app::Snapshot Snapshot();
  app::Headline Headline();
  std::string ReportsURL();
  base::Error CheckNow(const base::Context& ctx);

  // ---- Settings, folders, addon offers (settings.cpp) ----
  base::Error SaveSettings(const Settings& s);
  base::Error PickFolder();
  base::Error AddFolder(const std::string& folder);
  base::Error RemoveFolder(const std::string& path);
  base::Error InstallAddon(const base::Context& ctx, const std::string& path);
  bool FirstClose();

  // ---- Loopback API (server.cpp) ----
  base::Result<std::unique_ptr<UI>> Serve();
  // The per-run token of the local address (32 characters).
  const std::string& token() const { return token_; }
  const Options& options() const { return o_; }

  // For tests of the parts' callbacks.
  std::vector<std::string> installPaths();
  bool addonUpdatesOn();
  std::vector<std::string> savedVariables();
  std::vector<logger::Record> addonRecords();
  std::string deviceToken();
  std::string watchingForTest();

 private:
  struct AddonReport {
    std::mutex mu;                             // held for a whole report (site call included)
    base::Time scanned;                        // guarded by mu
    std::string sentTok;                       // guarded by mu
    std::vector<client::InstalledAddon> sent;  // guarded by mu
    bool sentOnce = false;                     // guarded by mu
  };

  explicit App(Options o);

  // app.cpp
  bool signOutIfRefused(const base::Error& err, const std::string& tokInUse);
  bool saidFailure(const std::string& source, const base::Error& err);
  void dropOtherGames();
  std::vector<wow::Install> detect();  // mu_ held (or construction)
  // Searches the installs again when a stored folder has changed since the
  // last search (a drive plugged back, a WTF folder gone), at most every
  // kFolderRecheck. Main loop thread only.
  void recheckFolders(base::Time now);
  std::string logsDir();  // mu_ held (or construction)
  void prune(base::Time now);
  std::string deviceName();
  std::string tokenNote(std::string_view backend);
  // The platform the program runs on, as the token store names it:
  // "windows" or "linux".
  static std::string_view hostPlatform();
  std::unique_ptr<watch::Watcher> newWatcher(const std::string& dir);

  // status.cpp
  std::pair<std::vector<InstallStatus>, bool> installStatuses();
  std::vector<UnusableFolder> unusableFolders();
  app::Headline headlineFor(bool paired, bool connecting, bool signedOut, bool logging,
                            const app::Credit& credit, const std::vector<InstallStatus>& st,
                            const std::optional<app::Behind>& behind = std::nullopt);
  // Whether uploads are behind, why and since when, from the failures of
  // the main loop's steps and the sign-out.
  std::optional<app::Behind> behind(base::Time now, bool paired,
                                    const std::optional<app::SignedOut>& signedOut,
                                    const pipeline::Status& ps);
  static app::Credit creditOf(const state::Report& r);
  app::Credit currentCredit(const std::string& key);
  bool addonInstalled();
  LastSyncView lastSyncView(base::Time now, const addon::Status& st);
  void noteVersion();
  // state::List of the state folder, each file parsed only when it
  // changed (reports.cpp); the rows carry no saved session.
  base::Result<std::vector<state::Report>> listReports();
  // state::Load of one key, through the same cache.
  std::optional<state::Report> loadReport(const std::string& key);

  // characters.cpp: the snapshot's characters, characters_left_out and
  // addon_skipped, made again only when a SavedVariables file changed.
  void characterRows(app::Snapshot* s);

  // settings.cpp
  base::Error store(const Settings& s);
  base::Error persist(config::Config next);  // mu_ held
  // The stored settings less the folders dropped at start.
  config::Config settings();
  void retarget();
  void tickAddons(base::Time now);
  base::Error reportAddons(const base::Context& ctx, base::Time now, const std::string& tok);
  AddonUpdateView addonUpdateView();

  Options o_;  // set in New, then only read; its Settings store has its own lock
  logging::Logger log_;
  Clock now_;
  std::string token_;

  // The service lock; see the lock order above.
  std::mutex mu_;
  std::vector<wow::Install> installs_;  // guarded by mu_
  std::string watching_;                // guarded by mu_
  std::set<std::string> added_;         // guarded by mu_
  // The stored folders the last search could not use, with Pick's error.
  struct unusable {
    std::string path;
    base::Error err;
  };
  std::vector<unusable> unusable_;  // guarded by mu_
  std::string foldersFound_;  // guarded by mu_: what the last search made of each stored folder
  base::Time rechecked_;      // main loop thread only
  bool noticeShown_ = false;  // guarded by mu_

  std::mutex failMu_;
  std::map<std::string, std::string> failSaid_;  // guarded by failMu_
  // Per failure source that is failing now: since when, and its last failure.
  struct failing {
    base::Time since;
    base::Error err;
  };
  std::map<std::string, failing> failing_;  // guarded by failMu_

  // Set in New, then only read.
  // Stored game folders of another flavor, left out of the settings in use
  // until the next save writes them out.
  std::set<std::string> dropped_;
  std::string updatedTo_;
  std::shared_ptr<device::TokenCache> tokens_;
  std::shared_ptr<client::Client> client_;
  std::unique_ptr<device::Device> device_;
  std::unique_ptr<queue::Queue> queue_;
  std::shared_ptr<pipeline::Capture> pipe_;
  std::shared_ptr<addon::Exchange> sync_;
  std::shared_ptr<addon::ExportSource> exports_;
  std::shared_ptr<updater::Poller> updater_;
  std::shared_ptr<addonupdater::Keeper> addons_;
  std::atomic<bool> addonsBusy_{false};
  std::atomic<bool> noDialogLogged_{false};  // the missing dialog was logged
  AddonReport addonReport_;
  // Every background task of the service; its context is the parent of
  // theirs and of the local API's requests.
  base::TaskGroup tasks_;
  bool closed_ = false;  // main thread only (Close, the destructor)

  struct cachedReport {
    platform::FileInfo info;
    state::Report report;
  };
  std::mutex reportsMu_;
  std::map<std::string, cachedReport> reports_;  // by file name; guarded by reportsMu_

  // The character rows as last made, and what they were made from: per
  // install, each SavedVariables file read and the exports the cache gave
  // for it (the same list while the file stays as it was).
  struct characterList {
    std::vector<std::vector<std::pair<std::string, addon::ExportList>>> from;
    std::vector<std::string> skipped;  // the files too large to read
    std::vector<CharacterRow> rows;
    int64_t leftOut = 0;
  };
  std::mutex charactersMu_;
  characterList characters_;  // guarded by charactersMu_
};

// The installed addon folders of the installs: per family in order, per
// folder in order, the newest version found among the installs.
std::vector<client::InstalledAddon> ScanAddons(const std::vector<std::string>& installs,
                                               addonupdater::Keeper& addons);

}  // namespace qv::app
