/*
 * Stands in for the app's pipeline, addon exchange, export cache and updaters: each fake records
 * its calls and answers from fields the test sets. Parts() wires them into the app through
 * factories that hand out the same objects the test holds, so a test can script answers beforehand
 * and inspect records afterwards. Each fake guards its fields with its own mu, because the app and
 * the test may touch them from different threads. Hooks run with that lock released.
 */
#include "testing/appfakes/appfakes.h"

#include <algorithm>

namespace qv::appfakes {

// ---- Pipeline ----

std::vector<std::string> FakePipeline::Calls() {
  std::lock_guard l(mu);
  return calls;
}

void FakePipeline::ClearCalls() {
  std::lock_guard l(mu);
  calls.clear();
}

// Callers pass their error field by reference, so it is copied for the return here, while mu is
// held, and not read unlocked at the call.
base::Error FakePipeline::note(const char* name, const base::Error& err) {
  std::lock_guard l(mu);
  calls.push_back(name);
  return err;
}

base::Error FakePipeline::Tick(base::Time) { return note("Tick", tickErr); }

base::Error FakePipeline::HeartbeatRefused() {
  std::lock_guard l(mu);
  calls.push_back("HeartbeatRefused");
  // A refusal is reported once: it is cleared as it is handed out, so the next call returns an
  // empty error until the test sets another.
  base::Error r = refused;
  refused = {};
  return r;
}

base::Error FakePipeline::Live(const base::Context&, base::Time) { return note("Live", liveErr); }

base::Error FakePipeline::Drain(const base::Context&) {
  std::function<void()> hook;
  {
    // The hook is copied under the lock but run outside it, so it can call this fake's locking
    // methods, such as Status(), without blocking on mu.
    std::lock_guard l(mu);
    hook = onDrain;
  }
  if (hook) hook();
  // Noted after the hook, so calls the hook makes come before "Drain" in the list, and an error it
  // sets in drainErr is the one returned.
  return note("Drain", drainErr);
}

pipeline::Status FakePipeline::Status() {
  std::lock_guard l(mu);
  return status;
}

void FakePipeline::SetConfig(config::Config c) {
  std::lock_guard l(mu);
  configs.push_back(std::move(c));
}

bool FakePipeline::SetWatch(std::shared_ptr<watch::Watcher> w) {
  std::lock_guard l(mu);
  calls.push_back("SetWatch");
  // A refused watcher is dropped and the former one stays, though the call is recorded either way.
  if (acceptWatch) watcher = std::move(w);
  return acceptWatch;
}

void FakePipeline::ResumeHeartbeat() {
  std::lock_guard l(mu);
  ++resumes;
}

void FakePipeline::Close() {
  std::lock_guard l(mu);
  closed = true;
}

bool FakePipeline::UploadsWaiting() {
  std::lock_guard l(mu);
  return waiting;
}

// ---- Addon exchange and cache ----

base::Error FakeSync::Poll(const base::Context&, const base::Time&) {
  std::lock_guard l(mu);
  ++polls;
  return pollErr;
}

base::Result<base::Time> FakeSync::CheckNow(const base::Context&, const base::Time& now) {
  std::lock_guard l(mu);
  ++checks;
  // A failed check is still counted but leaves the last checked time as it was.
  if (checkErr) return base::Fail(checkErr);
  status.Checked.At = now;
  return now;
}

addon::Status FakeSync::Status() const {
  std::lock_guard l(mu);
  return status;
}

base::Result<addon::ExportList> FakeCache::Exports(const std::string& path) {
  std::lock_guard l(mu);
  // Errors win over files: a path present in both fails, so a test can break a readable file
  // without removing it.
  if (auto e = errors.find(path); e != errors.end()) return base::Fail(e->second);
  auto it = files.find(path);
  if (it == files.end()) return base::Fail(base::Error::New("stat " + path + ": no such file"));
  // Each call returns a fresh copy, so later edits to files do not reach lists already handed out.
  return std::make_shared<const std::vector<addon::Export>>(it->second);
}

// ---- Updaters ----

base::Result<bool> FakeUpdater::Poll(const base::Context&, base::Time) {
  std::lock_guard l(mu);
  ++polls;
  return answer;
}

bool FakeAddonUpdater::Due(base::Time) {
  std::lock_guard l(mu);
  return due;
}

void FakeAddonUpdater::Tick(const base::Context&, base::Time) {
  std::function<void()> hook;
  {
    std::lock_guard l(mu);
    // Counted before the hook runs, unlike Drain(), so a hook already sees its own tick in the
    // count.
    ++ticks;
    hook = onTick;
  }
  if (hook) hook();
}

bool FakeAddonUpdater::Keyed() const {
  std::lock_guard l(mu);
  return keyed;
}

base::Error FakeAddonUpdater::Install(const base::Context&, const std::string& install) {
  std::lock_guard l(mu);
  // Recorded even when installErr makes the attempt fail.
  installed.push_back(install);
  return installErr;
}

addonupdater::InstallView FakeAddonUpdater::View(const std::string& install, base::Time) {
  std::lock_guard l(mu);
  auto it = views.find(install);
  return it == views.end() ? addonupdater::InstallView{} : it->second;
}

addonupdater::TocVersion FakeAddonUpdater::InstalledVersion(const std::string& addons,
                                                            const std::string& folder) {
  std::lock_guard l(mu);
  // Keyed with "/" whatever the platform joins the folders with.
  std::string key = addons + "/" + folder;
  // "C:\AddOns" with folder "Foo" is looked up as "C:/AddOns/Foo", so keys in tocs must be written
  // with forward slashes.
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = tocs.find(key);
  if (it == tocs.end()) return {};
  return {it->second, true};
}

// ---- Factories ----

Fakes::Fakes()
    : pipe(std::make_shared<FakePipeline>()),
      sync(std::make_shared<FakeSync>()),
      cache(std::make_shared<FakeCache>()),
      updater(std::make_shared<FakeUpdater>()),
      addons(std::make_shared<FakeAddonUpdater>()) {}

// The lambdas capture shared pointers by value, so the returned parts stay usable after this Fakes
// is gone. Calling a factory for a fake twice yields the same object, with the later options
// replacing the earlier ones.
app::Parts Fakes::Parts() const {
  app::Parts p;
  p.NewCache = [f = cache] { return std::shared_ptr<addon::ExportSource>(f); };
  // The site client, the queue and the watcher are the real ones: the
  // tests run them against the fake site and a temporary folder.
  p.NewClient = [](const std::string& base,
                   client::Options o) -> base::Result<std::shared_ptr<client::Client>> {
    auto c = client::Client::New(base, std::move(o));
    if (!c) return base::Fail(c.error());
    // New() gives the client by value, so it is moved into shared ownership here; a construction
    // error is passed on first.
    return std::make_shared<client::Client>(std::move(*c));
  };
  p.NewQueue = [](const std::string& dir, queue::Options o) { return queue::Queue::Open(dir, o); };
  p.NewWatcher = [](watch::Options o) { return std::make_unique<watch::Watcher>(std::move(o)); };
  p.NewPipeline =
      [f = pipe](pipeline::Options o) -> base::Result<std::shared_ptr<pipeline::Capture>> {
    std::lock_guard l(f->mu);
    // Taken out before the options are stored, so the watcher is found in f->watcher, where
    // SetWatch() can replace it, and no longer in opts.
    f->watcher = std::move(o.Watch);
    f->opts = std::move(o);
    return std::shared_ptr<pipeline::Capture>(f);
  };
  p.NewSync = [f = sync](addon::Options o) {
    std::lock_guard l(f->mu);
    f->opts = std::move(o);
    return std::shared_ptr<addon::Exchange>(f);
  };
  p.NewUpdater = [f = updater](updater::Options o) {
    std::lock_guard l(f->mu);
    f->opts = std::move(o);
    return std::shared_ptr<updater::Poller>(f);
  };
  p.NewAddonUpdater = [f = addons](addonupdater::Options o) {
    std::lock_guard l(f->mu);
    f->opts = std::move(o);
    return std::shared_ptr<addonupdater::Keeper>(f);
  };
  return p;
}

}  // namespace qv::appfakes
