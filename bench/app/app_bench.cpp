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

#include "bench/app/benchhome.h"
#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/secret/secret.h"
#include "companion/internal/state/state.h"
#include "testing/appfakes/appfakes.h"

using namespace qv;

namespace {

// Mean milliseconds per iteration: the whole time since `t0` over `n`, so single slow iterations
// do not show.
double msSince(std::chrono::steady_clock::time_point t0, int n) {
  auto d = std::chrono::steady_clock::now() - t0;
  return std::chrono::duration<double, std::milli>(d).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = argc > 1 ? std::atoi(argv[1]) : 2000;
  // The default is 2 << 20 = 2,097,152 bytes, or 2 MiB.
  size_t sessionBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2u << 20;
  const benchhome::Home home = benchhome::New("qv-app-bench");
  const std::string& install = home.Install;
  std::filesystem::create_directories(install + "/WTF/Account/ACC/SavedVariables");
  std::ofstream(install + "/Logs/WoWCombatLog.txt") << "x\n";

  base::Time now = base::NowLocal();
  for (int i = 0; i < reports; ++i) {
    // Start times step back two hours per report, so the default 2000 reach 1999 * 2 = 3998 hours,
    // about 167 days, before now.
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
    (void)state::Save(home.Dirs.State, r);
  }
  std::string session(sessionBytes, '\0');
  // The fixed seed makes the session bytes the same on every run, so results can be compared. Each
  // char keeps the low 8 bits of one generator output, so the data is binary, zero bytes included,
  // and hardly compressible.
  std::mt19937 rng(7);
  for (char& c : session) c = static_cast<char>(rng());
  // Unlike the reports above, this one sets neither Closed nor Done, and it alone carries a
  // Session.
  state::Report open{.Key = state::NewKey(now),
                     .Visibility = "public",
                     .Auto = true,
                     .DetectedName = "Aria",
                     .StartedAt = now,
                     .Fights = 3,
                     .Session = session,
                     .EngineVersion = "0.6.5"};
  (void)state::Save(home.Dirs.State, open);

  appfakes::Fakes fakes;
  fakes.pipe->status.Logging = true;
  // Ties the fake's status to the open report just saved; with another key the two would describe
  // different sessions.
  fakes.pipe->status.ReportKey = open.Key;
  std::unique_ptr<app::App> svc = benchhome::NewApp(home, fakes);
  if (!svc) return 1;
  // This first snapshot runs before the clock starts, so any cost of a first call stays out of the
  // mean.
  std::string json = app::Encode(svc->Snapshot());
  const int n = 50;
  auto t0 = std::chrono::steady_clock::now();
  size_t bytes = 0;
  // The timed work is both building the snapshot and encoding it. Adding up the sizes uses each
  // result and gives the mean JSON size, bytes / n, printed below.
  for (int i = 0; i < n; ++i) bytes += app::Encode(svc->Snapshot()).size();
  double snap = msSince(t0, n);
  t0 = std::chrono::steady_clock::now();
  // The headline is timed apart from the snapshot, over the same 50 rounds, so the two means
  // compare directly.
  for (int i = 0; i < n; ++i) (void)svc->Headline();
  double head = msSince(t0, n);
  // The extra one is the open report, which the loop count does not include.
  std::printf("reports %d, open session %zu bytes, snapshot JSON %zu bytes\n", reports + 1,
              sessionBytes, bytes / n);
  std::printf("snapshot  %.2f ms\nheadline  %.3f ms\n", snap, head);
  (void)svc->Close();
  // Removed only after Close, so the service is shut down before its data folder goes.
  std::filesystem::remove_all(home.Root);
  return 0;
}
