// Load on the loopback API: 10,000 GET /api/status requests from 8
// concurrent clients (each keeping its connection), while the service's
// main loop runs. Prints requests per second and latency percentiles.
//
//   build/release/bench/app/api_bench [requests] [clients]
#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/benchhome.h"
#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/internal/secret/secret.h"
#include "testing/appfakes/appfakes.h"

using namespace qv;

namespace {

// libcurl treats a return value other than size * n as a write error and aborts the transfer, so
// the full count goes back even though the body is dropped. Without a callback, libcurl would
// print each body to stdout.
size_t discard(char*, size_t size, size_t n, void* out) {
  *static_cast<size_t*>(out) += size * n;
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  int total = argc > 1 ? std::atoi(argv[1]) : 10000;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  const benchhome::Home home = benchhome::New("qv-api-bench");
  appfakes::Fakes fakes;
  std::unique_ptr<app::App> svc = benchhome::NewApp(home, fakes);
  if (!svc) return 1;
  auto ui = svc->Serve();
  if (!ui) {
    std::fprintf(stderr, "%s\n", ui.error().Message().c_str());
    return 1;
  }
  // The loop thread captures its own copy of the context, while `cancel` stays here to end the
  // loop once the load is done.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  std::thread loop([&, ctx = ctx] { (void)svc->Run(ctx); });

  // The path is appended bare, so the served URL has to end in a slash.
  const std::string url = (*ui)->URL + "api/status";
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  // One vector per client, sized before any thread starts: each thread appends only to its own, so
  // no lock is needed, and they are merged after the joins.
  std::vector<std::vector<double>> lat(clients);
  // Done while no client thread exists yet, because global initialisation is not thread-safe in
  // every libcurl build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int c = 0; c < clients; ++c) {
    ts.emplace_back([&, c] {
      // An easy handle must not be used by two threads at once. Reusing one for all of a client's
      // requests is also what lets the connection stay open.
      CURL* h = curl_easy_init();
      size_t bytes = 0;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
      // Each fetch_add hands out one ticket, so the clients share the total without a fixed split.
      // With 10000 requests, tickets 0 to 9999 run, and each client stops at its first ticket of
      // 10000 or more.
      while (next.fetch_add(1) < total) {
        auto s = std::chrono::steady_clock::now();
        long status = 0;
        if (curl_easy_perform(h) != CURLE_OK) ++failed;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) ++failed;
        lat[c].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s)
                .count());
      }
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : ts) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The elapsed time is already taken, so shutdown does not lower the request rate. Cancelling has
  // to come before the join, which waits for Run to return.
  cancel();
  loop.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Needs the sorted samples. The index is rounded down: with 10000 samples, p = 0.99 gives
  // 9899.01, so element 9899.
  auto pct = [&](double p) { return all[static_cast<size_t>(p * (all.size() - 1))]; };
  auto ticks = fakes.pipe->Calls();
  std::printf("%d requests, %d clients, %d failed, %lld main-loop steps meanwhile\n",
              static_cast<int>(all.size()), clients, failed.load(),
              static_cast<long long>(std::count(ticks.begin(), ticks.end(), "Tick")));
  std::printf("%.0f requests/s\np50 %.2f ms\np99 %.2f ms\nmax %.2f ms\n", all.size() / secs,
              pct(0.50), pct(0.99), all.back());
  (void)(*ui)->Close();
  (void)svc->Close();
  std::filesystem::remove_all(home.Root);
  return 0;
}
