// The status snapshot and the headline over 180 days of reports: 2,000
// done report states and one open report with a saved engine state of
// realistic size, in a temporary data folder with one game install.
//
//   build/release/bench/app/app_bench [reports] [session-bytes]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/secret/secret.h"
#include "companion/internal/state/state.h"
#include "testing/appfakes/appfakes.h"

using namespace qv;

namespace {

double msSince(std::chrono::steady_clock::time_point t0, int n) {
  auto d = std::chrono::steady_clock::now() - t0;
  return std::chrono::duration<double, std::milli>(d).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = argc > 1 ? std::atoi(argv[1]) : 2000;
  size_t sessionBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2u << 20;
  char tmpl[] = "/tmp/qv-app-bench-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  paths::Dirs dirs = paths::DirsFor(root + "/home");
  for (const std::string& d : {dirs.Home, dirs.Queue, dirs.State, dirs.Logs, dirs.Update}) {
    std::filesystem::create_directories(d);
  }
  std::string install = root + "/wow/_forever_";
  std::filesystem::create_directories(install + "/WTF/Account/ACC/SavedVariables");
  std::filesystem::create_directories(install + "/Logs");
  std::ofstream(install + "/WTF/Config.wtf") << "SET advancedCombatLogging \"1\"\n";
  std::ofstream(install + "/Logs/WoWCombatLog.txt") << "x\n";

  base::Time now = base::NowLocal();
  for (int i = 0; i < reports; ++i) {
    base::Time started = now.Add(-std::chrono::hours(2) * i);
    state::Report r{.Key = state::NewKey(started),
                    .ReportID = "r-" + std::to_string(i),
                    .LogPath = install + "/Logs/WoWCombatLog.txt",
                    .Visibility = "public",
                    .LoggingCharacter = character::Character{"EU", "normal", "Aria"},
                    .Zone = "Karazhan",
                    .StartedAt = started,
                    .LastAppend = started,
                    .Fights = 12,
                    .Closed = true,
                    .Done = true,
                    .EngineVersion = "0.6.5"};
    (void)state::Save(dirs.State, r);
  }
  std::string session(sessionBytes, '\0');
  std::mt19937 rng(7);
  for (char& c : session) c = static_cast<char>(rng());
  state::Report open{.Key = state::NewKey(now),
                     .Visibility = "public",
                     .Auto = true,
                     .DetectedName = "Aria",
                     .StartedAt = now,
                     .Fights = 3,
                     .Session = session,
                     .EngineVersion = "0.6.5"};
  (void)state::Save(dirs.State, open);

  config::Config cfg = config::Default();
  cfg.WoWPaths = {install};
  (void)config::Save(dirs.ConfigFile(), cfg);
  appfakes::Fakes fakes;
  fakes.pipe->status.Logging = true;
  fakes.pipe->status.ReportKey = open.Key;
  app::Options o{.Dirs = dirs, .Settings = std::make_shared<config::Store>(dirs.ConfigFile(), cfg)};
  o.Parts = fakes.Parts();
  o.Detect = [] { return std::vector<wow::Install>{}; };
  o.HostName = [] { return std::string("bench"); };
  auto svc = app::App::New(std::move(o));
  if (!svc) {
    std::fprintf(stderr, "%s\n", svc.error().Message().c_str());
    return 1;
  }
  std::string json = app::Encode((*svc)->Snapshot());
  const int n = 50;
  auto t0 = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (int i = 0; i < n; ++i) bytes += app::Encode((*svc)->Snapshot()).size();
  double snap = msSince(t0, n);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) (void)(*svc)->Headline();
  double head = msSince(t0, n);
  std::printf("reports %d, open session %zu bytes, snapshot JSON %zu bytes\n", reports + 1,
              sessionBytes, bytes / n);
  std::printf("snapshot  %.2f ms\nheadline  %.3f ms\n", snap, head);
  (void)(*svc)->Close();
  std::filesystem::remove_all(root);
  return 0;
}
