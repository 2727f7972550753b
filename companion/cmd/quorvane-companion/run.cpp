#include "companion/cmd/quorvane-companion/run.h"

#include <ostream>
#include <thread>

#include "base/format.h"
#include "base/tasks.h"
#include "companion/cmd/quorvane-companion/pages.h"
#include "companion/cmd/quorvane-companion/parts.h"
#include "companion/internal/app/app.h"
#include "companion/internal/app/server.h"
#include "companion/internal/browser/browser.h"
#include "companion/internal/config/store.h"
#include "companion/internal/copygen/copygen.h"
#include "companion/internal/flags/flags.h"
#include "companion/internal/install/install.h"
#include "companion/internal/instance/instance.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/paths/paths.h"
#include "companion/internal/secret/secret.h"
#include "companion/internal/shell/shell.h"
#include "companion/internal/updater/apply.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/messagebox/messagebox.h"
#include "companion/platform/process/process.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/signals/signals.h"
#include "companion/ui/copytext.h"

namespace qv::cmd {
namespace {

constexpr char kNotice[] =
    "Still running in the tray. Use Quit from the tray icon to stop logging.";

// The running executable with links resolved; empty when it cannot be found.
std::string executable() {
  auto self = platform::SelfExecutable();
  return self ? *self : std::string();
}

std::string workingFolder() { return platform::WorkingDir(); }

void showBox(const Wiring& wiring, const std::string& text) {
  if (wiring.Box) (void)wiring.Box(std::string(copytext::Text("title")), text);
}

// The prompter of the setup and uninstall window.
base::Error promptWindow(const std::string& url, const install::Binder& bind,
                         const install::PageRouter& router) {
  // The page's window as the setup's steps see it; the steps may keep it.
  class Adapter : public install::Window {
   public:
    explicit Adapter(std::shared_ptr<shell::PromptWindow> w) : w_(std::move(w)) {}
    void Close() override { w_->Close(); }
    void Eval(const std::string& script) override { w_->Eval(script); }

   private:
    std::shared_ptr<shell::PromptWindow> w_;
  };
  return shell::Prompt(
      url, "Quorvane", 660, 400,
      [&](const std::shared_ptr<shell::PromptWindow>& w) {
        std::map<std::string, platform::PageCall> calls;
        if (bind) {
          for (auto& [name, fn] : bind(std::make_shared<Adapter>(w))) calls[name] = fn;
        }
        return calls;
      },
      router);
}

bool isSetupDownload() {
  auto folders = install::WindowsFolders();
  if (!folders) return false;
  return install::SetupMode(executable(), folders->Install);
}

// The message box's words for a setup or uninstall that showed no window.
std::string noWindowText(const std::string& mode, const base::Error& err, bool noFolders) {
  std::string why;
  if (noFolders) {
    why = std::string(copytext::Text("boxWhyNoFolders"));
  } else if (err.Is(shell::ErrNoWindow)) {
    why = std::string(copytext::Text("boxWhyNoBrowser"));
  } else {
    why = copygen::Fill(copytext::Text("boxWhyOther"), {{"{reason}", err.Message()}});
  }
  return copygen::Fill(copytext::Text(mode == "uninstall" ? "boxUninstall" : "boxSetup"),
                       {{"{why}", why}});
}

// Shows the setup or uninstall window. A run that could show no window at
// all is logged, told in a message box, and returned.
base::Error runSetup(const logging::Logger& log, const std::string& mode, const Wiring& wiring) {
  auto folders = install::WindowsFolders();
  if (!folders) {
    log.Warn("could not find this account's folders", {{"err", folders.error()}});
    showBox(wiring, noWindowText(mode, folders.error(), true));
    return base::Errorf("could not show the %s window: %w", mode, folders.error());
  }
  install::SetupOptions o;
  o.Mode = mode;
  o.System = install::SystemWinSystem();
  o.Folders = *folders;
  o.Self = executable();
  o.Version = std::string(app::Version());
  o.Log = log;
  o.Prompt = wiring.Prompt ? wiring.Prompt : promptWindow;
  o.Files = SetupPageFiles();
  o.ServePages = ServeSetupPages;
  if (base::Error err = install::ShowSetup(o)) {
    log.Warn("could not show the " + mode + " window", {{"err", err}});
    showBox(wiring, noWindowText(mode, err, false));
    return base::Errorf("could not show the %s window: %w", mode, err);
  }
  return {};
}

// The second launch: the running companion's page opens in the browser.
// Its address may lag its lock by a moment at its start, so it is awaited
// a little. When it never comes, or cannot be opened, the user is told.
void handOff(const logging::Logger& log, const std::string& home, const Wiring& wiring,
             const std::function<void(const std::string&)>& tell) {
  std::string url = instance::RunningURL(home);
  const auto until = std::chrono::steady_clock::now() + wiring.HandOffWait;
  while (url.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    url = instance::RunningURL(home);
  }
  if (url.empty()) {
    log.Warn("the running companion has published no window address");
    tell(std::string(copytext::Text("boxNotReached")));
    return;
  }
  if (!wiring.Open) return;
  if (base::Error err = wiring.Open(url)) {
    log.Warn("could not open the running companion's window", {{"err", err}});
    tell(std::string(copytext::Text("boxNotReached")));
  }
}

void syncInstalledVersion(const logging::Logger& log, const std::string& exe) {
  auto wrote =
      updater::SyncInstalledVersion(platform::OpenUserKey, exe, std::string(app::Version()));
  if (!wrote) {
    log.Warn("could not update the version Apps & Features shows", {{"err", wrote.error()}});
  } else if (*wrote) {
    log.Info("Apps & Features now shows this version", {{"version", app::Version()}});
  }
}

// The instance lock and its release, once, on every way out.
class HeldLock {
 public:
  explicit HeldLock(std::unique_ptr<instance::Lock> lock) : lock_(std::move(lock)) {}
  ~HeldLock() { (void)Release(); }
  base::Error Release() {
    if (!lock_) return {};
    std::unique_ptr<instance::Lock> lock = std::move(lock_);
    return lock->Release();
  }
  // Takes the lock again after a relaunch that did not start. When another
  // companion took it meanwhile, nothing is held (and nothing released at
  // exit, which would delete that companion's ui-url).
  void Reacquire(const std::string& home) {
    auto again = instance::Acquire(home);
    if (again) lock_ = std::move(*again);
  }
  instance::Lock* get() { return lock_.get(); }

 private:
  std::unique_ptr<instance::Lock> lock_;
};

}  // namespace

Wiring DefaultWiring() {
  Wiring w;
  w.Open = [](const std::string& link) { return browser::Open(link); };
  return w;
}

base::Error Run(const std::vector<std::string>& args, std::ostream& out, const Wiring& wiring) {
  // 1. The command line.
  flags::FlagSet set("quorvane-companion", &out);
  bool* headless = set.Bool("headless", false, "run without a tray icon or a window");
  bool* debug = set.Bool("debug", false, "log at debug level");
  bool* version = set.Bool("version", false, "print the version and exit");
  (void)install::RegisterFlags(set);  // another platform's first-launch flags
  bool* uninstall =
      set.Bool("uninstall", false,
               "remove the companion from this Windows account (Apps & Features runs this)");
  if (base::Error err = set.Parse(args)) return err;

  // 2, 3. The short runs that need nothing else.
  if (*version) {
    out << app::Version() << "\n";
    return {};
  }
  if (*uninstall) return runSetup(logging::Logger(), "uninstall", wiring);  // its log is discarded

  // A start-up failure is told in a message box (but in a headless run,
  // which shows no window of any kind): on Windows there is no console,
  // so without it nothing would show. Where no box showed (Linux has none)
  // the returned error carries the same words, which main prints.
  auto tell = [&](const std::string& text) {
    return !*headless && wiring.Box && wiring.Box(std::string(copytext::Text("title")), text);
  };
  auto told = [&](base::Error err, const std::string& text) {
    if (tell(text)) return err;
    std::string message = err.Message();
    return base::Error::Typed(Advice{text}, std::move(message), std::move(err));
  };
  auto dataFolder = [](const std::string& folder) {
    return copygen::Fill(copytext::Text("boxDataFolder"), {{"{folder}", folder}});
  };

  // 4, 5. Folders and the log; the log file is closed last on every way out.
  auto dirs = paths::Resolve();
  if (!dirs) {
    auto home = paths::Home();
    return told(dirs.error(),
                home ? dataFolder(*home) : std::string(copytext::Text("boxNoFolders")));
  }
  auto opened = logging::New(dirs->Logs, *debug);
  if (!opened) return told(opened.error(), dataFolder(dirs->Home));
  struct CloseLog {
    std::shared_ptr<logging::File> file;
    ~CloseLog() {
      if (file) (void)file->Close();
    }
  } closeLog{opened->File};
  const logging::Logger log = opened->Log.With({{"component", "main"}});
  log.Info("launching",
           {{"version", app::Version()}, {"pid", static_cast<int64_t>(platform::SelfPid())}});
  // From here on a start-up failure is logged and told before it is
  // returned.
  auto startFailed = [&](base::Error err, const std::string& text) {
    log.Error("the companion could not start", {{"err", err}});
    return told(std::move(err), text);
  };
  const std::string seeTheLog =
      copygen::Fill(copytext::Text("boxOther"), {{"{log}", opened->File->path()}});

  // 7. A setup download shows the setup window instead.
  if (!*headless && isSetupDownload()) return runSetup(opened->Log, "setup", wiring);

  // 8. One companion per user: a second launch shows the first one's window.
  auto acquired = instance::Acquire(dirs->Home);
  if (!acquired) {
    if (!acquired.error().Is(instance::ErrRunning))
      return startFailed(acquired.error(), dataFolder(dirs->Home));
    log.Info("the companion is already running; showing its window");
    handOff(log, dirs->Home, wiring, tell);
    return {};
  }
  HeldLock lock(std::move(*acquired));

  // 9. A staged update goes in before anything else runs.
  if (std::string exe = executable(); !exe.empty()) {
    bool relaunched = updater::ApplyAndRelaunch(
        dirs->Update, updater::BuiltInPublicKey(), exe, args, workingFolder(), opened->Log,
        wiring.Start, [&] { return lock.Release(); }, [&] { lock.Reacquire(dirs->Home); });
    if (relaunched) return {};
    syncInstalledVersion(log, exe);
  }

  // 10-12. Settings, the token store and the application service.
  auto settings = config::Store::Open(dirs->ConfigFile());
  if (!settings) {
    return startFailed(settings.error(), copygen::Fill(copytext::Text("boxSettings"),
                                                       {{"{file}", dirs->ConfigFile()}}));
  }
  std::shared_ptr<secret::Store> store = secret::Open(*settings);
  if (base::Error err = secret::Migrate(*store, **settings)) {
    log.Warn("could not move the device token into the keychain", {{"err", err}});
  }
  app::Options o;
  o.Dirs = *dirs;
  o.Settings = *settings;
  o.Secret = store;
  o.Log = opened->Log;
  o.Parts = RealParts();
  auto svc = app::App::New(std::move(o));
  if (!svc) return startFailed(svc.error(), seeTheLog);
  std::unique_ptr<app::App>& service = *svc;

  // 13-16. The local server and its address.
  auto served = service->Serve();
  if (!served) {
    (void)service->Close();
    return startFailed(served.error(), seeTheLog);
  }
  std::unique_ptr<app::UI>& ui = *served;
  if (instance::Lock* held = lock.get()) {
    if (base::Error err = held->PublishURL(ui->URL)) {
      log.Warn("could not publish the window address for a second launch", {{"err", err}});
    }
  }
  log.Info("the companion is running",
           {{"version", app::Version()}, {"home", dirs->Home}, {"ui", ui->Addr}});
  if (*headless) out << "Companion UI: " << ui->URL << std::endl;

  // 17-20. The main loop on a task of its own, the window and tray here.
  platform::SignalContext run(base::Context::Background());
  base::TaskGroup loop;
  (void)loop.Go([&] { (void)service->Run(run.Context()); });
  shell::Options shellOpts;
  shellOpts.URL = ui->URL;
  shellOpts.Headless = *headless;
  shellOpts.OnQuit = [&] { run.Cancel(); };
  shellOpts.State = [&] { return service->Headline().Title; };
  shellOpts.Tone = [&] { return service->Headline().Tone; };
  shellOpts.OpenReports = [&] {
    if (wiring.Open) (void)wiring.Open(service->ReportsURL());
  };
  shellOpts.FirstClose = [&] { return service->FirstClose(); };
  shellOpts.Notice = kNotice;
  shellOpts.Log = opened->Log;
  base::Error result = shell::Run(run.Context(), shellOpts);
  run.Cancel();
  loop.Stop();

  // 21. Shutdown: the server, the service, the lock, then (at scope end) the log.
  (void)ui->Close();
  (void)service->Close();
  (void)lock.Release();
  return result;
}

}  // namespace qv::cmd
