// Reading the log while the site is up, down and not answering: the
// service's own loop (App::Run) over its real parts, a data folder with one
// game install and the fake site. A 4 MB raid night is appended to the log;
// the figure is the time until the companion has read all of it and queued
// the fights that closed, once per case in one run.
//
//   build/release/bench/app/loop_bench [MB]
//
// The watcher reads 1 MiB a second, so about 4 s is the floor for 4 MB;
// each case should come close to it whatever the site does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "companion/cmd/quorvane-companion/parts.h"
#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/secret/secret.h"
#include "testing/fakesite/fakesite.h"
#include "testing/logwriter/logwriter.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

enum class Site { kUp, kDown, kHanging };

struct Result {
  double seconds = 0;
  int64_t fights = 0;
  int64_t queued = 0;
  bool done = false;
};

Result run(Site how, const std::string& log) {
  char tmpl[] = "/tmp/qv-loop-bench-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  paths::Dirs dirs = paths::DirsFor(root + "/home");
  for (const std::string& d : {dirs.Home, dirs.Queue, dirs.State, dirs.Logs, dirs.Update}) {
    fs::create_directories(d);
  }
  std::string install = root + "/game/_forever_";
  fs::create_directories(install + "/WTF/Account/ACC/SavedVariables");
  fs::create_directories(install + "/Logs");
  std::ofstream(install + "/WTF/Config.wtf") << "SET advancedCombatLogging \"1\"\n";
  std::string logPath = install + "/Logs/WoWCombatLog.txt";
  std::ofstream(logPath, std::ios::binary).flush();

  fakesite::Server site;
  site.RecordBodies(false);
  if (how == Site::kDown) site.Down();
  if (how == Site::kHanging) {
    for (fakesite::Route r : {fakesite::Route::kCreateReport, fakesite::Route::kAddons,
                              fakesite::Route::kAddonExports, fakesite::Route::kAddonInbox}) {
      site.Script(r, std::vector<fakesite::Step>(50, {.Hang = std::chrono::minutes(10)}));
    }
  }
  config::Config cfg = config::Default();
  cfg.APIBaseURL = site.URL();
  cfg.WoWPaths = {install};
  (void)config::Save(dirs.ConfigFile(), cfg);
  auto settings = config::Store::Open(dirs.ConfigFile());
  auto store = std::make_shared<secret::ConfigFile>(*settings);
  (void)store->SetToken(site.token());
  app::Options o{.Dirs = dirs, .Settings = *settings, .Secret = store};
  o.Parts = cmd::RealParts();
  o.Detect = [] { return std::vector<wow::Install>(); };
  o.Updater.FeedBase = site.URL() + "/dl";
  auto svc = app::App::New(std::move(o));
  if (!svc) {
    std::fprintf(stderr, "%s\n", svc.error().Message().c_str());
    std::exit(1);
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread loop([&, ctx = ctx] { (void)(*svc)->Run(ctx); });
  // The first capture step starts the watcher at the log's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  std::ofstream(logPath, std::ios::binary | std::ios::app) << log;
  Result res;
  const auto limit = t0 + std::chrono::seconds(180);
  while (clock::now() < limit) {
    pipeline::Status st = (*svc)->Snapshot().Pipeline;
    if (st.Offset >= static_cast<int64_t>(log.size())) {
      res.done = true;
      res.fights = st.Fights;
      res.queued = st.QueuedFights;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  res.seconds = std::chrono::duration<double>(clock::now() - t0).count();
  cancel();
  site.Down();  // hanging answers end
  loop.join();
  (void)(*svc)->Close();
  fs::remove_all(root);
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = argc > 1 ? std::atoll(argv[1]) : 4;
  std::string log = logwriter::RaidNight({.Seed = 5, .Bytes = mb * 1000 * 1000});
  log.resize(log.rfind('\n', static_cast<size_t>(mb * 1000 * 1000) - 1) + 1);
  std::printf("log %.1f MB, read 1 MiB a second\n", double(log.size()) / 1e6);
  const struct {
    const char* name;
    Site how;
  } cases[] = {
      {"site up", Site::kUp}, {"site down", Site::kDown}, {"site not answering", Site::kHanging}};
  for (const auto& c : cases) {
    Result r = run(c.how, log);
    if (!r.done) {
      std::printf("%-20s not read in %.1f s\n", c.name, r.seconds);
      continue;
    }
    std::printf("%-20s read in %5.1f s, %lld fights closed, %lld of them waiting in the queue\n",
                c.name, r.seconds, static_cast<long long>(r.fights),
                static_cast<long long>(r.queued));
  }
  return 0;
}
