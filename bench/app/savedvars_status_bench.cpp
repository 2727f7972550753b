// The status page's answer with one SavedVariables file of the largest
// size the companion reads (16 MiB) full of character exports, over the
// loopback API of a service with the real SavedVariables cache: the size
// and time of GET /api/status while the file is new (parsed then) and once
// it is known, the peak resident memory on the way, and the resident
// memory after the file is deleted against the figure before it came. One
// run per shape of file:
//   same export    {export="a"}, ... : one character, a million times
//   characters     {name="C1",realm="R",region="eu",export="QV1:1"}, ... :
//                  every one a character of its own
//   one long text  one export whose text is the whole file
//   deep tables    {{{...}}}, ... 120 deep: no export, the densest shape
//                  the reader holds (a table for every two bytes)
// and, last, a file one byte past the limit, which is not read.
//
//   build/release/bench/app/savedvars_status_bench
//
// Goals: an answer under 1 MiB and under 1 s, a peak under 300 MB, and
// memory back within 20 MB of its figure before once the file is gone.
#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/app/benchhome.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "companion/platform/memory/memory.h"
#include "testing/appfakes/appfakes.h"
#include "testing/benchmem/benchmem.h"

using namespace qv;

namespace {

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct Answer {
  long status = 0;
  size_t bytes = 0;
  double ms = 0;
};

Answer get(const std::string& url) {
  CURL* c = curl_easy_init();
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const auto t0 = std::chrono::steady_clock::now();
  Answer a;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  a.bytes = body.size();
  curl_easy_cleanup(c);
  return a;
}

// "QuorvaneDB = { <entry(1)><entry(2)>... }" of exactly `bytes` bytes.
std::string filled(size_t bytes, std::string (*entry)(int64_t)) {
  std::string s = "QuorvaneDB = {";
  s.reserve(bytes);
  for (int64_t i = 1;; ++i) {
    const std::string e = entry(i);
    if (s.size() + e.size() + 1 > bytes) break;
    s += e;
  }
  s += "}";
  s.resize(bytes, ' ');
  return s;
}

std::string sameExport(int64_t) { return "{export=\"a\"},"; }
std::string ownCharacter(int64_t i) {
  const std::string n = std::to_string(i);
  return "{name=\"C" + n + "\",realm=\"R\",region=\"eu\",export=\"QV1:" + n + "\"},";
}

std::string deepTables(int64_t) { return std::string(120, '{') + std::string(120, '}') + ","; }

std::string longText(size_t bytes) {
  std::string s = "QuorvaneDB = {{name=\"Long\",realm=\"R\",region=\"eu\",export=\"";
  const std::string end = "\"}}";
  s.append(bytes - s.size() - end.size(), 'x');
  return s + end;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main() {
  platform::OneHeap();  // as the program does at its start
  const benchhome::Home home = benchhome::New("qv-savedvars-status");
  const std::string sv = home.Install + "/WTF/Account/ACC/SavedVariables/Quorvane.lua";
  std::filesystem::create_directories(std::filesystem::path(sv).parent_path());
  appfakes::Fakes fakes;
  std::unique_ptr<app::App> svc = benchhome::NewApp(home, fakes, [](app::Options& o) {
    o.Parts.NewCache = [] { return std::make_shared<addon::Cache>(); };
  });
  if (!svc) return 1;
  auto ui = svc->Serve();
  if (!ui) {
    std::fprintf(stderr, "%s\n", ui.error().Message().c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = (*ui)->URL + "api/status";
  (void)get(url);

  const size_t limit = static_cast<size_t>(addon::kMaxSavedBytes);
  struct Run {
    const char* name;
    std::string text;
  };
  auto runs = [&](int which) -> Run {
    switch (which) {
      case 0:
        return {"same export", filled(limit, sameExport)};
      case 1:
        return {"characters", filled(limit, ownCharacter)};
      case 2:
        return {"one long text", longText(limit)};
      case 3:
        return {"deep tables", filled(limit, deepTables)};
      default:
        return {"past the limit", filled(limit + 1, sameExport)};
    }
  };
  std::printf("%-15s %10s %12s %10s %10s %11s %11s %11s\n", "file", "bytes", "first answer",
              "first", "then", "peak", "peak (all)", "after");
  for (int which = 0; which < 5; ++which) {
    const long before = benchmem::StatusKB("VmRSS");
    {
      Run r = runs(which);
      std::ofstream(sv, std::ios::binary | std::ios::trunc)
          .write(r.text.data(), static_cast<std::streamsize>(r.text.size()));
      std::printf("%-15s %10zu", r.name, r.text.size());
    }
    // The bench's own copy of the file goes back before the service reads it.
    platform::ReturnFreeMemory();
    benchmem::ResetPeak();
    const long base = benchmem::StatusKB("VmRSS");
    Answer first = get(url);
    Answer then = get(url);
    const long all = benchmem::StatusKB("VmHWM");
    const long peak = all - base;
    std::filesystem::remove(sv);
    (void)get(url);  // the snapshot after the file is gone
    const long after = benchmem::StatusKB("VmRSS") - before;
    std::printf(" %9.1f KiB %7.0f ms %7.1f ms %7.1f MiB %7.1f MiB %7.1f MiB%s\n",
                first.bytes / 1024.0, first.ms, then.ms, mib(peak), mib(all), mib(after),
                first.status == 200 && then.status == 200 ? "" : "  (an answer failed)");
  }
  (void)(*ui)->Close();
  (void)svc->Close();
  std::filesystem::remove_all(home.Root);
  return 0;
}
