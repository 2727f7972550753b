// qv-capture-child: the capture path of one run, as the application service
// wires it, over a temporary home; the soak test starts it, kills it and
// starts it again. Test support only.
//
//   qv-capture-child HOME SITE_URL EPOCH_REAL_NS SPEED [until-idle]
//
// Its clock runs SPEED times faster than the machine's from EPOCH_REAL_NS
// (nanoseconds since 1970), so every run of one soak shares one time line.
// It polls every 10 ms. With "until-idle" it ends with status 0 once no
// report is open, none is open on disk and the queue is empty.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "companion/internal/logging/logging.h"
#include "companion/platform/process/process.h"
#include "testing/capturerig/capturerig.h"
#include "testing/hostrun/hostrun.h"

using namespace qv;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: qv-capture-child HOME SITE_URL EPOCH_REAL_NS SPEED [until-idle]\n");
    return 2;
  }
  std::string root = argv[1];
  std::string site = argv[2];
  int64_t epochReal = std::strtoll(argv[3], nullptr, 10);
  double speed = std::strtod(argv[4], nullptr);
  bool untilIdle = argc > 5 && std::string(argv[5]) == "until-idle";

  auto now = [=] {
    int64_t real = base::Now().UnixNano();
    auto virt = static_cast<int64_t>(static_cast<double>(real - epochReal) * speed);
    return capturerig::kSoakEpoch.Add(std::chrono::nanoseconds(virt));
  };
  auto file = logging::File::Open(root + "/logs", int64_t{1} << 40);
  if (!file) {
    std::fprintf(stderr, "open the log: %s\n", file.error().Message().c_str());
    return 2;
  }
  capturerig::Home home(root);
  home.keep = true;
  capturerig::RigOptions o;
  o.SiteURL = site;
  o.Now = now;
  o.LogSink = *file;
  o.ClientSleep = [](const base::Context& ctx, base::Duration d) { return ctx.Wait(d); };
  o.Retry = {.MaxAttempts = 3,
             .Base = std::chrono::milliseconds(20),
             .Max = std::chrono::milliseconds(200)};
  // A second, so that the site's hung answers time out. Under Wine a body
  // of 1 MB takes seconds to send: Wine answers libcurl's question of the
  // ideal send backlog with a fixed 64 KiB, libcurl makes that the socket's
  // send buffer, and Wine tells of room to write again only after a pause.
  o.RequestTimeout = hostrun::UnderWine() ? std::chrono::seconds(20) : std::chrono::seconds(1);
  o.HeartbeatEvery = std::chrono::milliseconds(200);
  capturerig::Rig rig(home, o);
  if (rig.startErr()) {
    std::fprintf(stderr, "start: %s\n", rig.startErr().Message().c_str());
    return 2;
  }
  pipeline::Pipeline& p = *rig.pipeline();
  auto started = std::chrono::steady_clock::now();
  bool ready = false;
  std::string lastErr;
  std::chrono::steady_clock::time_point idleSince;
  for (;;) {
    base::Time t = now();
    if (base::Error err = p.Tick(t); err && err.Message() != lastErr) {
      lastErr = err.Message();
      std::fprintf(stderr, "tick: %s\n", lastErr.c_str());
      std::ofstream(root + "/logs/tick-errors.txt", std::ios::app) << lastErr << "\n";
    }
    (void)p.HeartbeatRefused();
    (void)p.Live(base::Context(), t);
    (void)p.Drain(base::Context());
    if (!ready) {
      std::ofstream(root + "/ready") << platform::SelfPid() << "\n";
      ready = true;
    }
    if (untilIdle && std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      pipeline::Status s = p.Status();
      bool open = false;
      if (auto all = state::List(home.State())) {
        for (const state::Report& r : *all) open = open || !r.Closed;
      }
      // Idle for two seconds in a row: a report the next poll would open
      // has had its chance.
      if (!s.Logging && s.Queued == 0 && !open) {
        if (idleSince == std::chrono::steady_clock::time_point()) {
          idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(2)) {
          return 0;
        }
      } else {
        idleSince = {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
