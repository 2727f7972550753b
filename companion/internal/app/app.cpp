// The service's construction, install bookkeeping, main loop and failure
// log.
//
// The order of construction is fixed: defaults; the per-run token; stored
// folders of other flavors dropped; installs found; the watched folder
// chosen; the exports cache; old done reports pruned; then the device's
// token cache, the site client, the device's pairing, the queue, the
// watcher, the pipeline (which resumes an open report), the addon
// exchange, the self-updater, the addon updater; last the running version
// is noted. The parts are made by the factories of Options::Parts.
#include "companion/internal/app/app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "companion/internal/browser/browser.h"
#include "companion/internal/client/addon_api.h"
#include "companion/internal/picker/picker.h"
#include "companion/internal/state/state.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/process/process.h"
#include "companion/platform/uptime/uptime.h"

namespace qv::app {

namespace {

// The length of one round of the main loop, and the lead another install needs before logsDir
// switches away from the watched one.
constexpr base::Duration kSecond = std::chrono::seconds(1);

// What tells one failure from another for the failure log: its message,
// with each run of digits in a dot-named file name turned into one "#". A
// file replaced atomically goes through a temporary name with random digits
// (".state-4815162342.json"), new at every try, so a folder that keeps
// refusing writes would otherwise give a new text every second.
std::string failureKey(std::string_view message) {
  // For "open /s/.state-4815.json: denied" the dot after the slash opens a dotted name, the digits
  // become "#", and the colon closes it: the key is "open /s/.state-#.json: denied".
  std::string key;
  key.reserve(message.size());
  bool dotted = false;  // inside a file name that begins with a dot
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    bool digit = c >= '0' && c <= '9';
    // A dot opens a name just at the start of the text or after a separator or space. The dots in
    // "version 1.4.0" do not, so its digits stay and two versions remain two failures.
    if (c == '.' &&
        (i == 0 || message[i - 1] == '/' || message[i - 1] == '\\' || message[i - 1] == ' ')) {
      dotted = true;
    } else if (c == '/' || c == '\\' || c == ' ' || c == ':') {
      dotted = false;
    } else if (dotted && digit) {
      if (key.empty() || key.back() != '#') key += '#';
      continue;
    }
    key += c;
  }
  return key;
}

std::string systemHostName() { return platform::HostName(); }

}  // namespace

std::string_view Version() { return QV_APP_VERSION; }

App::App(Options o) : o_(std::move(o)) {}

// Covers an App dropped without Close, including one that New gives up on halfway.
App::~App() {
  if (!closed_) (void)Close();
}

// Fills in the options, then builds the parts in dependency order. When a step fails, the error is
// returned and the half-built App is destroyed, which closes it.
base::Result<std::unique_ptr<App>> App::New(Options o) {
  if (!o.Now) {
    o.Now = [] { return base::NowLocal(); };
    // The uptime source is set just together with the default clock, so a caller's own clock is
    // not silently paired with the machine's real uptime.
    if (!o.Elapsed) o.Elapsed = platform::SinceBoot;
  }
  if (!o.Open) o.Open = [](const std::string& link) { return browser::Open(link); };
  if (!o.PickFolder) {
    o.PickFolder = [] { return picker::Pick(picker::SystemDialog(platform::FindOnPath)); };
  }
  if (!o.Detect) o.Detect = [] { return wow::Detect(); };
  if (!o.HostName) o.HostName = systemHostName;
  if (!o.Settings) {
    auto opened = config::Store::Open(o.Dirs.ConfigFile());
    if (!opened) return base::Fail(opened.error());
    o.Settings = std::move(*opened);
  }
  // The default secret store works on the settings store, so it can be made only after that one is
  // open.
  if (!o.Secret) o.Secret = std::make_shared<secret::ConfigFile>(o.Settings);
  // A reference into o, good until o is moved into the App below; from there on the factories are
  // reached through a->o_.
  const Parts& parts = o.Parts;
  if (!parts.NewCache || !parts.NewClient || !parts.NewQueue || !parts.NewWatcher ||
      !parts.NewPipeline || !parts.NewSync || !parts.NewUpdater || !parts.NewAddonUpdater) {
    return base::Fail(base::Error::New("app: a part of the service could not be built"));
  }

  auto tok = platform::RandomURLToken(24);
  if (!tok) return base::Fail(tok.error());

  std::unique_ptr<App> a(new App(std::move(o)));
  a->log_ = a->o_.Log.With({{"component", "app"}});
  a->now_ = a->o_.Now;
  a->token_ = *tok;

  // Each step feeds the next: settings() hides the folders dropped here, detect searches what
  // settings() leaves, and logsDir chooses among the installs found. No task has been started yet,
  // so mu_ is not taken.
  a->dropOtherGames();
  a->installs_ = a->detect();
  a->watching_ = a->logsDir();
  a->exports_ = a->o_.Parts.NewCache();
  // Runs before the pipeline is built, because the pipeline resumes an open report from the same
  // state folder.
  a->prune(a->now_());

  // The callbacks below keep this plain pointer. The App lives on the heap, so its address stays
  // the same when the unique_ptr is handed to the caller.
  App* self = a.get();
  // A copy taken once: the client's address and the pipeline's settings come from this moment, not
  // from later changes to the store.
  const config::Config cfg = a->settings();
  a->tokens_ = std::make_shared<device::TokenCache>(a->o_.Secret, a->log_);
  // The client asks for the token through a callback that shares the cache, so it uses the token
  // of the moment and does not depend on the App pointer.
  auto c = a->o_.Parts.NewClient(cfg.APIBaseURL,
                                 {.HTTP = a->o_.HTTP,
                                  .Token = [tokens = a->tokens_] { return tokens->Token(); },
                                  .Retry = a->o_.Retry,
                                  .Log = a->o_.Log,
                                  .UserAgent = "quorvane-companion/" + std::string(Version())});
  if (!c) return base::Fail(c.error());
  a->client_ = std::move(*c);
  if (!a->client_) {
    return base::Fail(base::Error::New("app: a part of the service could not be built"));
  }
  // The device borrows the client as a plain pointer. Its Paired callback uses pipe_, which is
  // built further down, so no pairing may complete before the pipeline exists.
  a->device_ = std::make_unique<device::Device>(device::Options{
      .Tokens = a->tokens_,
      .Settings = a->o_.Settings,
      .Client = a->client_.get(),
      .StateDir = a->o_.Dirs.State,
      .Log = a->log_,
      .Now = a->now_,
      .Open = a->o_.Open,
      .DeviceName = [self] { return self->deviceName(); },
      .ConnectInterval = a->o_.ConnectInterval,
      .Paired = [self] { self->pipe_->ResumeHeartbeat(); },
      .Go = [self](std::function<void()> task) { return self->tasks_.Go(std::move(task)); },
      .Context = a->tasks_.Context(),
  });

  auto q = a->o_.Parts.NewQueue(a->o_.Dirs.Queue, {.Now = a->now_, .Log = a->o_.Log});
  if (!q) return base::Fail(q.error());
  a->queue_ = std::move(*q);

  // Client and queue are borrowed and have to outlive the pipeline. Its background work goes
  // through tasks_, which Close stops before it closes the pipeline.
  auto pipe = a->o_.Parts.NewPipeline({
      .StateDir = a->o_.Dirs.State,
      .Client = a->client_.get(),
      .Queue = a->queue_.get(),
      .Watch = a->newWatcher(a->watching_),
      .Config = cfg,
      .Log = a->o_.Log,
      .Records = [self] { return self->addonRecords(); },
      .HeartbeatEvery = a->o_.HeartbeatEvery,
      .Elapsed = a->o_.Elapsed,
      .Go = [self](std::function<void()> task) { return self->tasks_.Go(std::move(task)); },
      .Context = a->tasks_.Context(),
  });
  if (!pipe) return base::Fail(pipe.error());
  a->pipe_ = std::move(*pipe);

  // The sync asks for its paths through a callback, so it follows installs that are found later.
  a->sync_ = a->o_.Parts.NewSync({
      .Paths = [self] { return self->savedVariables(); },
      .API = std::make_shared<client::AddonAPI>(a->client_),
      .Log = a->o_.Log,
      .Every = {},
      .StateDir = a->o_.Dirs.State,
      .Now = a->now_,
  });

  updater::Options uo = a->o_.Updater;
  // The folder and the log come from the App and replace whatever the caller put into the updater
  // options.
  uo.Dir = a->o_.Dirs.Update;
  uo.Log = a->o_.Log;
  a->updater_ = a->o_.Parts.NewUpdater(std::move(uo));

  addonupdater::Options ao = a->o_.Addons;
  ao.Dir = platform::JoinPath(a->o_.Dirs.Update, "addons");
  ao.Log = a->o_.Log;
  // The key is looked for in three places: the addon options, the self-updater's options, then the
  // built-in one. If it is still empty, the addon updater's timed passes do nothing.
  if (ao.PublicKey.empty()) ao.PublicKey = a->o_.Updater.PublicKey;
  if (ao.PublicKey.empty()) ao.PublicKey = updater::BuiltInPublicKey();
  if (ao.FeedBase.empty()) ao.FeedBase = a->o_.Updater.FeedBase;
  if (!ao.HTTP) ao.HTTP = a->o_.Updater.HTTP;
  if (!ao.Now) ao.Now = a->now_;
  // Installs and the switch are callbacks, so a change to either takes effect without building the
  // updater again.
  ao.Installs = [self] { return self->installPaths(); };
  ao.Enabled = [self] { return self->addonUpdatesOn(); };
  a->addons_ = a->o_.Parts.NewAddonUpdater(std::move(ao));

  // A factory may hand back null without an error. The check comes before the version is noted, so
  // a failed start does not note one.
  if (!a->exports_ || !a->queue_ || !a->pipe_ || !a->sync_ || !a->updater_ || !a->addons_) {
    return base::Fail(base::Error::New("app: a part of the service could not be built"));
  }
  a->noteVersion();
  return a;
}

std::unique_ptr<watch::Watcher> App::newWatcher(const std::string& dir) {
  return o_.Parts.NewWatcher(watch::Options{
      .Dir = dir,
      .NewReportIdle = std::chrono::minutes(30),
      .CompleteIdle = std::chrono::minutes(15),
      .ReadChunk = 1 << 20,
  });
}

// ---- The device's pairing ----

std::string App::deviceToken() { return tokens_->Token(); }

base::Error App::Pair(const base::Context& ctx, const std::string& code) {
  return device_->Pair(ctx, code);
}

std::pair<bool, base::Error> App::Unpair(const base::Context& ctx) { return device_->Unpair(ctx); }

base::Error App::StartConnect(const base::Context& ctx) { return device_->StartConnect(ctx); }

void App::CancelConnect() { device_->CancelConnect(); }

base::Error App::ReopenConnect() { return device_->ReopenConnect(); }

bool App::signOutIfRefused(const base::Error& err, const std::string& tokInUse) {
  return device_->SignOutIfRefused(err, tokInUse);
}

// ---- Installs ----

config::Config App::settings() {
  // Works on a copy: dropped folders are hidden from the callers, while the stored settings keep
  // them.
  config::Config cfg = o_.Settings->Settings();
  if (!dropped_.empty()) {
    std::erase_if(cfg.WoWPaths, [&](const std::string& p) { return dropped_.count(p) != 0; });
  }
  return cfg;
}

// Reads the store directly, since settings() already leaves out what is in dropped_. Only a
// wow::Refusal drops a folder; one that fails for another reason stays and is reported by detect
// as unusable.
void App::dropOtherGames() {
  for (const std::string& folder : o_.Settings->Settings().WoWPaths) {
    auto picked = wow::Pick(folder);
    if (!picked) {
      if (const wow::Refusal* r = picked.error().As<wow::Refusal>()) {
        log_.Info("dropped a stored game folder that is not a Forever variant",
                  {{"path", folder}, {"folder", r->Folder}});
        dropped_.insert(folder);
      }
    }
  }
}

namespace {

// What an install search makes of one stored folder: the installs it
// serves, or why it serves none. Two searches that make the same of every
// folder find the same installs in them.
std::string folderFound(const std::string& folder,
                        const base::Result<std::vector<wow::Install>>& picked) {
  // A folder "/g" that serves one install gives "/g\n= /g/x\n", and one that fails gives "/g\n!
  // <message>\n". An install that appears or goes, or a new error text, therefore changes the
  // result.
  std::string out = folder + "\n";
  if (!picked) return out + "! " + picked.error().Message() + "\n";
  for (const wow::Install& in : *picked) out += "= " + in.Path + "\n";
  return out;
}

}  // namespace

// Configured folders come first, then what the system search finds, without repeats. It replaces
// added_, unusable_ and foldersFound_ itself but returns the installs, which the caller has to
// store in installs_.
std::vector<wow::Install> App::detect() {
  std::vector<wow::Install> list;
  std::set<std::string> added;
  std::vector<unusable> unusable;
  std::string found;
  auto has = [&](const std::string& path) {
    for (const wow::Install& in : list) {
      if (platform::SamePath(in.Path, path)) return true;
    }
    return false;
  };
  for (const std::string& folder : settings().WoWPaths) {
    auto picked = wow::Pick(folder);
    found += folderFound(folder, picked);
    if (!picked) {
      log_.Warn("a configured game folder is not readable",
                {{"path", folder}, {"err", picked.error()}});
      unusable.push_back({folder, picked.error()});
      continue;
    }
    for (wow::Install& in : *picked) {
      // The path is noted before the install is moved into the list, because the move may empty
      // it. It is noted even if the install is already listed through another folder.
      added.insert(in.Path);
      if (!has(in.Path)) list.push_back(std::move(in));
    }
  }
  for (wow::Install& in : o_.Detect()) {
    if (!has(in.Path)) list.push_back(std::move(in));
  }
  // The members change together at the end, after the search is done, so they describe the same
  // search.
  added_ = std::move(added);
  unusable_ = std::move(unusable);
  foldersFound_ = std::move(found);
  return list;
}

// Notices folders that change while the service runs, such as a drive that comes back. It picks
// each configured folder again and runs a full search only if the outcome differs from the last
// one.
void App::recheckFolders(base::Time now) {
  if (!rechecked_.IsZero()) {
    base::Duration since = now.Sub(rechecked_);
    // A clock that was set back gives a negative span, which does not count as recent; otherwise
    // the recheck could be put off for as long as the clock was moved.
    if (since >= base::Duration(0) && since < kFolderRecheck) return;
  }
  rechecked_ = now;
  std::vector<std::string> folders;
  std::string before;
  {
    std::lock_guard l(mu_);
    // Folders and the old outcome are copied under mu_, and the disk is read without it, so a slow
    // drive does not block the other users of the installs.
    folders = settings().WoWPaths;
    before = foldersFound_;
  }
  std::string found;
  for (const std::string& folder : folders) found += folderFound(folder, wow::Pick(folder));
  if (found == before) return;
  std::lock_guard l(mu_);
  if (foldersFound_ != before) return;  // a save searched meanwhile
  // detect runs with mu_ held here, because it replaces members that go with installs_.
  installs_ = detect();
  log_.Info("a game folder changed; the installs were searched again");
}

// Chooses the Logs folder of the install with the latest activity, or the home folder when there
// is no install.
std::string App::logsDir() {
  if (installs_.empty()) return o_.Dirs.Home;
  // One install is the answer whatever its activity: its Logs folder is
  // not listed (this runs every second).
  if (installs_.size() == 1) return installs_[0].Logs;
  size_t best = 0;
  wow::Activity bestAct = wow::LastActivity(installs_[0]);
  bool haveCurrent = false;
  size_t current = 0;
  wow::Activity currentAct;
  for (size_t i = 0; i < installs_.size(); ++i) {
    wow::Activity act = i == 0 ? bestAct : wow::LastActivity(installs_[i]);
    // An install with no activity cannot win over another. The comparison is strict, so with equal
    // times the earlier one in the list stays.
    if (act.Any && (!bestAct.Any || act.At.After(bestAct.At))) {
      best = i;
      bestAct = act;
    }
    if (!haveCurrent && installs_[i].Logs == watching_) {
      haveCurrent = true;
      current = i;
      currentAct = act;
    }
  }
  // Keeps the watched install while the other leads by less than a second. If the watched one was
  // active at 12:00:00.0, activity elsewhere at 12:00:00.4 changes nothing, and at 12:00:01.0 it
  // switches. Without this, two installs written almost together could swap places at each tick.
  if (haveCurrent && current != best && currentAct.Any && bestAct.Any &&
      bestAct.At.Sub(currentAct.At) < kSecond) {
    return installs_[current].Logs;
  }
  return installs_[best].Logs;
}

void App::prune(base::Time now) {
  auto list = state::List(o_.Dirs.State);
  if (!list) {
    log_.Warn("could not list the reports to prune", {{"err", list.error()}});
    return;
  }
  base::Time cutoff = now.Add(-kRetention);
  int removed = 0;
  for (const state::Report& r : *list) {
    // An open report is kept however old it is. A finished one goes only if it started before the
    // cutoff; one exactly at the cutoff stays.
    if (!r.Done || !r.StartedAt.Before(cutoff)) continue;
    // A report that cannot be removed is logged and passed over, so it does not keep the others
    // from going.
    if (base::Error err = state::Remove(o_.Dirs.State, r.Key)) {
      log_.Warn("could not remove an old report's state", {{"report", r.Key}, {"err", err}});
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    log_.Info("forgot reports older than the retention",
              {{"reports", removed}, {"retention", kRetention}});
  }
}

std::vector<std::string> App::savedVariables() {
  std::vector<wow::Install> installs;
  {
    std::lock_guard l(mu_);
    // The list is copied so that the folders can be read without holding mu_.
    installs = installs_;
  }
  std::vector<std::string> out;
  for (const wow::Install& in : installs) {
    auto paths = in.SavedVariables("Quorvane");
    // An install whose files cannot be listed is passed over; the others still count.
    if (!paths) continue;
    out.insert(out.end(), paths->begin(), paths->end());
  }
  return out;
}

std::vector<logger::Record> App::addonRecords() {
  std::vector<wow::Install> installs;
  std::string watching;
  {
    std::lock_guard l(mu_);
    installs = installs_;
    // Taken under the same lock as the installs, so the two belong to the same moment.
    watching = watching_;
  }
  std::vector<logger::Record> out;
  for (const wow::Install& in : installs) {
    auto paths = in.SavedVariables("Quorvane");
    if (!paths) continue;
    for (const std::string& p : *paths) {
      auto exports = exports_->Exports(p);
      // Both a failed read and a null result mean there is nothing to take from this file.
      if (!exports || !*exports) continue;
      // The flag tells whether the records come from the install whose log is being watched.
      std::vector<logger::Record> some = logger::Records(**exports, in.Logs == watching);
      out.insert(out.end(), some.begin(), some.end());
    }
  }
  return out;
}

std::string App::watchingForTest() {
  std::lock_guard l(mu_);
  return watching_;
}

std::string App::deviceName() {
  std::string name = o_.HostName();
  // The site gets a usable name even when the system reports an empty host name.
  return name.empty() ? "Quorvane companion" : name;
}

std::string_view App::hostPlatform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

std::string App::tokenNote(std::string_view backend) {
  std::string note = secret::FallbackNote(backend, hostPlatform());
  // The sentence for the keychain is used just when FallbackNote has nothing to say about it.
  if (note.empty() && backend == secret::kKeychain) note = "A private store in your user profile.";
  return note;
}

// ---- Main loop ----

namespace {

// Calls `step` once a second until `ctx` ends; ticks missed while a step
// ran are dropped, not made up.
base::Error everySecond(const base::Context& ctx, const std::function<void()>& step) {
  using steady = std::chrono::steady_clock;
  // The first step comes a second after the start, not at once.
  auto next = steady::now() + kSecond;
  for (;;) {
    auto wait = next - steady::now();
    if (wait > wait.zero()) {
      if (base::Error err = ctx.Wait(std::chrono::duration_cast<base::Duration>(wait))) {
        return err;
      }
    }
    // Checked even if no wait was needed, so a loop whose steps overrun still ends with its
    // context.
    if (base::Error err = ctx.Err()) return err;
    step();
    next += kSecond;
    // Keeps to the original grid of seconds. If the step due at 5.0 runs until 7.3, next goes from
    // 6 to 7 to 8, and the next step is at 8.0 with no burst for the ones missed.
    auto after = steady::now();
    while (next <= after) next += kSecond;
  }
}

// The upload task's side of the tick: it sleeps until the capture loop
// hands it one; a tick handed while a step runs is dropped.
class uploadTicks {
 public:
  void Hand() {
    {
      std::lock_guard l(mu_);
      // A flag, not a count: several ticks handed before the task wakes make one step.
      due_ = true;
    }
    cv_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard l(mu_);
      stopped_ = true;
    }
    cv_.notify_one();
  }
  // Waits for a tick; false once stopped.
  bool Next() {
    std::unique_lock l(mu_);
    // The condition is tested before sleeping, so a tick handed or a stop made before the wait is
    // not lost.
    cv_.wait(l, [&] { return due_ || stopped_; });
    due_ = false;
    // A stop wins over a tick that is pending at the same time, so no new step begins after Stop.
    return !stopped_;
  }
  void Drop() {
    // Clears the tick but leaves stopped_ alone, so a stop that came during the step still ends
    // the loop.
    std::lock_guard l(mu_);
    due_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool due_ = false;
  bool stopped_ = false;
};

}  // namespace

// Capture and uploads run side by side: the log is read and its fights are
// queued while an upload waits for the site.
base::Error App::Run(const base::Context& ctx) {
  using steady = std::chrono::steady_clock;
  // Zero or a negative option means the built-in interval.
  const base::Duration idleEvery =
      o_.IdleUploadEvery > base::Duration(0) ? o_.IdleUploadEvery : kIdleUploadEvery;
  // Uploads have a context of their own below the caller's, so the end of the loop can cancel a
  // request still in flight.
  auto [uploads, stop] = base::Context::WithCancel(ctx);
  uploadTicks ticks;
  base::TaskGroup loop;
  (void)loop.Go([&, uploads = uploads] {
    while (ticks.Next()) {
      UploadStep(uploads, now_());
      ticks.Drop();
    }
  });
  // Empty until the first tick, so that one goes to the uploads at once.
  std::optional<steady::time_point> handed;
  base::Error err = everySecond(ctx, [&] {
    CaptureStep(now_());
    // The idle round counts whole ticks: a tick a little early is not a
    // round missed.
    const auto at = steady::now();
    // With an idle interval of 10 s the limit is 9.5 s, so a tick 9.98 s after the last one
    // counts. Ticks go over each second while uploads wait or the device is signed in with a
    // token; otherwise the idle interval applies.
    if (!handed || at - *handed >= idleEvery - kSecond / 2 || pipe_->UploadsWaiting() ||
        (!device_->SignedOut() && !deviceToken().empty())) {
      handed = at;
      ticks.Hand();
    }
  });
  // The order matters: cancel the running request, wake the task so that it sees the stop, then
  // stop the group. The task uses ticks by reference, so it must not outlive this function.
  stop();
  ticks.Stop();
  loop.Stop();
  return err;
}

// One full round in the caller's own thread, with capture before the uploads, so what was just
// queued can go out in the same call.
void App::Step(const base::Context& ctx, base::Time now) {
  CaptureStep(now);
  UploadStep(ctx, now);
}

void App::CaptureStep(base::Time now) {
  // Comes first, so that installs found anew are in place for the rest of the tick.
  recheckFolders(now);
  retarget();
  tickAddons(now);
  base::Error err = pipe_->Tick(now);
  if (saidFailure("tail", err)) log_.Error("the tail failed", {{"err", err}});
}

void App::UploadStep(const base::Context& ctx, base::Time now) {
  // The token is read once at the start and handed to each refusal check, which ties a refusal to
  // the token the round began with.
  const std::string tok = deviceToken();
  // Heartbeats are sent outside this step; a refusal they met is picked up here, before more
  // requests are made.
  if (base::Error refused = pipe_->HeartbeatRefused()) {
    if (signOutIfRefused(refused, tok)) return;
  }

  base::Error err = pipe_->Live(ctx, now);
  if (err) {
    if (signOutIfRefused(err, tok)) return;
    // A refusal that did not lead to a sign-out still ends the round, without a log line, since
    // the later requests would need the same access.
    if (client::Unauthorized(err)) return;
  }
  if (saidFailure("live", err)) log_.Error("a live snapshot failed", {{"err", err}});

  // The live step above runs without a token too; the work below does not. The token is read again
  // because it may have changed while that request ran.
  if (device_->SignedOut()) return;
  if (deviceToken().empty()) return;

  err = pipe_->Drain(ctx);
  // A cancelled drain is a shutdown, not a failure. It is turned into success so that it is
  // neither logged nor kept as failing.
  if (err.Is(base::ErrCanceled)) err = {};
  if (err && signOutIfRefused(err, tok)) return;
  if (saidFailure("drain", err)) log_.Warn("uploads are behind", {{"err", err}});

  err = sync_->Poll(ctx, now);
  if (err && signOutIfRefused(err, tok)) return;
  if (saidFailure("addonsync", err)) {
    log_.Warn("the addon sync did not complete", {{"err", err}});
  }

  err = reportAddons(ctx, now, tok);
  if (err && signOutIfRefused(err, tok)) return;
  if (saidFailure("addonreport", err)) {
    log_.Warn("telling the site which addons are installed failed", {{"err", err}});
  }

  auto staged = updater_->Poll(ctx, now);
  if (staged) {
    (void)saidFailure("updatecheck", {});
    if (*staged) log_.Info("an update is ready and will be applied on the next launch");
  } else if (saidFailure("updatecheck", staged.error())) {
    log_.Warn("the update check failed", {{"err", staged.error()}});
  }
}

// Returns true when this failure should be logged: the first for its source, or one whose key
// differs from the last one logged. The capture and upload tasks both call it, hence the lock.
bool App::saidFailure(const std::string& source, const base::Error& err) {
  std::lock_guard l(failMu_);
  if (!err) {
    // A success forgets the source, so the same failure coming back later is logged anew and gets
    // a new start time.
    failSaid_.erase(source);
    failing_.erase(source);
    return false;
  }
  auto [at, fresh] = failing_.try_emplace(source);
  // The start time is set at the first failure of a run and kept, while the error below follows
  // the latest one.
  if (fresh) at->second.since = now_();
  at->second.err = err;
  std::string key = failureKey(err.Message());
  auto it = failSaid_.find(source);
  // Just the last key is remembered: a failure A repeated is silent, but A, then B, then A again
  // gives three log lines.
  if (it != failSaid_.end() && it->second == key) return false;
  failSaid_[source] = std::move(key);
  return true;
}

base::Error App::Close() {
  if (closed_) return {};
  // Set before the work, so a second call, or the destructor after Close, returns at once.
  closed_ = true;
  // The background tasks stop before the pipeline closes, because their callbacks use it. pipe_ is
  // null when New gave up before building it.
  tasks_.Stop();
  if (pipe_) pipe_->Close();
  return {};
}

}  // namespace qv::app
