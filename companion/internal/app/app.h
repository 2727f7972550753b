// The application service: the one object that ties the running program
// together. It holds the settings, the game installs and the watched Logs
// folder, the device-token cache, the sign-out and the browser sign-in;
// it builds and owns the site client, the upload queue, the log watcher,
// the pipeline, the addon exchange and both updaters, and drives them from
// its one-second main loop.
//
//   auto svc = app::App::New({.Dirs = dirs, .Config = cfg, .Secret = store, .Log = log,
//                             .Parts = parts});
//   auto ui = (*svc)->Serve();                  // the loopback API (server.h)
//   std::thread loop([&] { (void)(*svc)->Run(runCtx); });
//   ... loop.join(); ui->Close(); (*svc)->Close();
//
// Threads: `Run`/`Step` on the main loop's thread only; everything else
// from any thread (the local API's request threads, the tray, the sign-in
// poll task). Locks: `mu_` before `tokMu_` and before the pipeline's lock;
// `tokMu_` and `failMu_` are leaf locks; `mu_` is never held while the
// site, the browser, the addon exchange or the addon updater is called.
//
// May use: base, platform/crypto, platform/fileid, platform/process, platform/syserr, addon,
// addonparts, addonupdater, browser, character, client, config, fileio, logger, logging, paths,
// picker, pipeline, queue, secret, session, state, ui, updater, watch, wow.
#pragma once
#include <atomic>
#include <condition_variable>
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
#include "base/time.h"
#include "companion/internal/app/fault.h"
#include "companion/internal/app/ports.h"
#include "companion/internal/app/server.h"
#include "companion/internal/app/snapshot.h"
#include "companion/internal/client/client.h"
#include "companion/internal/config/config.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/paths/paths.h"
#include "companion/internal/queue/queue.h"
#include "companion/internal/secret/secret.h"
#include "companion/internal/state/state.h"
#include "companion/internal/wow/wow.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::app {

// The program's version, a build setting ("0.2.66").
std::string_view Version();

// The platform the site is told of when pairing.
inline constexpr std::string_view kPlatform = "windows/amd64";

// How long done reports are kept: 180 days.
inline constexpr base::Duration kRetention = std::chrono::hours(24 * 180);

struct Options {
  paths::Dirs Dirs;
  config::Config Config;
  // Default: the settings-file store on Home/config.json.
  std::shared_ptr<secret::Store> Secret;
  logging::Logger Log;
  // Default: the local clock.
  Clock Now;
  UpdaterOptions Updater;
  AddonUpdaterOptions Addons;
  client::Retry Retry;
  // Default: browser::Open.
  std::function<base::Error(const std::string& link)> Open;
  // Default: picker::Pick.
  std::function<base::Result<std::string>()> PickFolder;
  // Default: wow::Detect.
  std::function<std::vector<wow::Install>()> Detect;
  // The sign-in poll period; zero or less: the site's.
  base::Duration ConnectInterval{};
  base::Duration HeartbeatEvery{};
  // The parts the service builds (see ports.h); an empty factory takes
  // DefaultParts()'s (parts.h).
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

  // One step a second until `ctx` ends; returns its error. Missed ticks
  // are dropped.
  base::Error Run(const base::Context& ctx);
  // One pass of the main loop.
  void Step(const base::Context& ctx, base::Time now);
  // Ends the background tasks, then closes the pipeline.
  base::Error Close();

  // ---- Sign-in and pairing (connect.cpp) ----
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
  std::vector<ExportRecord> addonRecords();
  std::string deviceToken();
  std::string watchingForTest();

 private:
  struct ConnectState {
    ConnectView view;
    std::string id;
    bool minting = false;
    int64_t gen = 0;
    int failures = 0;
    base::Context::CancelFunc cancel;
  };
  struct AddonReport {
    std::mutex mu;
    base::Time scanned;
    std::string sentTok;
    std::vector<client::InstalledAddon> sent;
    bool sentOnce = false;
  };
  // A counter of running background tasks.
  struct WaitGroup {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
    void Add() {
      std::lock_guard l(mu);
      ++n;
    }
    void Done() {
      std::lock_guard l(mu);
      if (--n == 0) cv.notify_all();
    }
    void Wait() {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return n == 0; });
    }
  };

  explicit App(Options o);

  // app.cpp
  void forgetToken();
  bool signOutIfRefused(const base::Error& err, const std::string& tokInUse);
  bool connectedBefore();  // mu_ held
  bool saidFailure(const std::string& source, const base::Error& err);
  void dropOtherGames();
  std::vector<wow::Install> detect();  // mu_ held (or construction)
  std::string logsDir();               // mu_ held (or construction)
  void prune(base::Time now);
  std::string deviceName();
  std::string tokenNote(std::string_view backend);
  std::unique_ptr<watch::Watcher> newWatcher(const std::string& dir);

  // connect.cpp
  base::Error saveDevice(const std::string& token, const std::string& label);  // takes mu_
  base::Error saveDeviceLocked(const std::string& token, const std::string& label);
  base::Error writeLabel(const std::string& label);  // mu_ held
  base::Error clearLocal();
  bool connectActive();
  ConnectView connectView();
  void pollConnect(base::Context ctx, int64_t gen, std::string id, base::Time expiry,
                   base::Duration period);
  void failConnect(int64_t gen, const std::string& reason);
  void finishConnect(int64_t gen, const std::string& deviceId, const std::string& token,
                     const std::string& label);
  void endConnect(std::string state, std::string reason);  // mu_ held
  void cancelConnect();

  // status.cpp
  std::pair<std::vector<InstallStatus>, bool> installStatuses();
  app::Headline headlineFor(bool paired, bool connecting, bool signedOut, bool logging,
                            const app::Credit& credit, const std::vector<InstallStatus>& st);
  static app::Credit creditOf(const state::Report& r);
  app::Credit currentCredit(const std::string& key);
  bool addonInstalled();
  LastSyncView lastSyncView(base::Time now, const SyncStatus& st);
  void noteVersion();
  // state::List of the state folder, each file parsed only when it
  // changed (reports.cpp); the rows carry no saved session.
  base::Result<std::vector<state::Report>> listReports();
  // state::Load of one key, through the same cache.
  std::optional<state::Report> loadReport(const std::string& key);

  // settings.cpp
  base::Error store(const Settings& s);
  base::Error persist(config::Config next);  // mu_ held
  void retarget();
  void tickAddons(base::Time now);
  base::Error reportAddons(const base::Context& ctx, base::Time now, const std::string& tok);
  AddonUpdateView addonUpdateView();

  Options o_;
  logging::Logger log_;
  Clock now_;
  std::string token_;

  std::mutex tokMu_;
  bool tokKnown_ = false;
  std::string tok_;

  std::mutex mu_;
  config::Config cfg_;
  std::optional<app::SignedOut> signedOut_;

  std::mutex failMu_;
  std::map<std::string, std::string> failSaid_;

  std::vector<wow::Install> installs_;
  std::string watching_;
  std::shared_ptr<client::Client> client_;
  std::unique_ptr<queue::Queue> queue_;
  std::unique_ptr<app::Pipeline> pipe_;
  std::unique_ptr<AddonSync> sync_;
  std::shared_ptr<ExportCache> exports_;
  std::unique_ptr<app::Updater> updater_;
  std::unique_ptr<app::AddonUpdater> addons_;
  std::atomic<bool> addonsBusy_{false};
  AddonReport addonReport_;
  base::Context bg_;
  base::Context::CancelFunc stop_;
  WaitGroup bgWG_;
  ConnectState conn_;
  std::set<std::string> added_;
  bool noticeShown_ = false;
  std::string updatedTo_;
  bool closed_ = false;

  struct cachedReport {
    platform::FileInfo info;
    state::Report report;
  };
  std::mutex reportsMu_;                         // a leaf lock
  std::map<std::string, cachedReport> reports_;  // by file name
};

// The installed addon folders of the installs: per family in order, per
// folder in order, the newest version found among the installs.
std::vector<client::InstalledAddon> ScanAddons(const std::vector<std::string>& installs,
                                               AddonUpdater& families);

}  // namespace qv::app
