// qv-fake-site: the fake site as a program of its own, for the tests that
// run the whole companion as a user starts it. It listens on 127.0.0.1 and
// a free port, prints its address, and answers lines on standard input:
//
//   qv-fake-site [-limit SECONDS]
//   > site http://127.0.0.1:<port>          (first line of standard output)
//   < requests                               (how many requests each route had)
//   > requests {"addons":1,"raw":2,...}
//   < dump <folder>                          (write what the site holds)
//   > dumped
//   < quit                                   (or the end of standard input)
//
// The dump writes, in <folder>:
//   summary.json           {"reports":[...],"requests":{route: count}}
//   <id>/raw.bin           the report's raw bytes, as the chunks built them
//   <id>/fight-<n>.parquet the events file of fight n; beside it
//                          fight-<n>-summary.json, fight-<n>-metrics.json,
//                          fight-<n>-raw-range.json
//   <id>/completion.json   the completion's body, once there is one
// Each report of summary.json lists its id, its creation body, the number
// of updates, heartbeats and live snapshots, raw_bytes, its chunks
// (offset, sha256), its fights (index, events_bytes, events_filename,
// events_content_type, raw_range) and its completion (null until sent).
//
// It ends by itself: at the end of standard input (the test that started
// it is gone) or after the time limit (600 s by default, exit status 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/fakesite/fakesite.h"

namespace {

using nlohmann::json;
using qv::fakesite::Route;

const std::map<Route, const char*> kRouteNames = {
    {Route::kUnknown, "unknown"},
    {Route::kClaim, "claim"},
    {Route::kConnect, "connect"},
    {Route::kConnectStatus, "connect_status"},
    {Route::kRevoke, "revoke"},
    {Route::kAddons, "addons"},
    {Route::kCreateReport, "create_report"},
    {Route::kUpdateReport, "update_report"},
    {Route::kFight, "fight"},
    {Route::kLive, "live"},
    {Route::kHeartbeat, "heartbeat"},
    {Route::kRaw, "raw"},
    {Route::kComplete, "complete"},
    {Route::kAddonExports, "addon_exports"},
    {Route::kAddonInbox, "addon_inbox"},
};

// A JSON body as a value; a body that is no JSON stays a text.
json parsedOr(const std::string& body) {
  json v = json::parse(body, nullptr, false);
  return v.is_discarded() ? json(body) : v;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

json dumpReport(const qv::fakesite::Report& r, const std::filesystem::path& dir, bool* ok) {
  std::filesystem::create_directories(dir);
  *ok = writeFile(dir / "raw.bin", r.Raw) && *ok;
  json chunks = json::array();
  for (const auto& [offset, sha] : r.Chunks)
    chunks.push_back({{"offset", offset}, {"sha256", sha}});
  json fights = json::array();
  for (const auto& [index, f] : r.Fights) {
    std::string stem = "fight-" + std::to_string(index);
    auto part = [&](const char* name) {
      auto it = f.Parts.find(name);
      return it == f.Parts.end() ? std::string() : it->second;
    };
    *ok = writeFile(dir / (stem + ".parquet"), part("events")) && *ok;
    *ok = writeFile(dir / (stem + "-summary.json"), part("summary")) && *ok;
    *ok = writeFile(dir / (stem + "-metrics.json"), part("metrics")) && *ok;
    *ok = writeFile(dir / (stem + "-raw-range.json"), part("raw_range")) && *ok;
    fights.push_back({{"index", index},
                      {"events_bytes", part("events").size()},
                      {"events_filename", f.EventsFilename},
                      {"events_content_type", f.EventsContentType},
                      {"raw_range", parsedOr(part("raw_range"))}});
  }
  json completion = nullptr;
  if (r.Completion) {
    *ok = writeFile(dir / "completion.json", *r.Completion) && *ok;
    completion = parsedOr(*r.Completion);
  }
  return {{"id", r.ID},
          {"create", parsedOr(r.CreateBody)},
          {"updates", r.Updates.size()},
          {"heartbeats", r.Heartbeats},
          {"live", r.Live.size()},
          {"raw_bytes", r.Raw.size()},
          {"chunks", chunks},
          {"fights", fights},
          {"completion", completion}};
}

// How many requests each route had so far, by the route's name.
json requestCounts(const qv::fakesite::Server& site) {
  json counts = json::object();
  for (const qv::fakesite::Recorded& rec : site.Requests()) {
    const char* name = kRouteNames.at(rec.Route);
    counts[name] = counts.value(name, 0) + 1;
  }
  return counts;
}

// Writes what the site holds into `folder`; false when a file could not be
// written.
bool dump(const qv::fakesite::Server& site, const std::string& folder) {
  std::filesystem::path root(folder);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return false;
  bool ok = true;
  json reports = json::array();
  for (const std::string& id : site.ReportIDs()) {
    std::optional<qv::fakesite::Report> r = site.GetReport(id);
    if (r) reports.push_back(dumpReport(*r, root / id, &ok));
  }
  json summary = {{"reports", reports}, {"requests", requestCounts(site)}};
  return writeFile(root / "summary.json", summary.dump(2) + "\n") && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int limit = 600;
  if (argc == 3 && std::string(argv[1]) == "-limit") {
    limit = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: qv-fake-site [-limit SECONDS]\n");
    return 2;
  }
  std::thread([limit] {
    std::this_thread::sleep_for(std::chrono::seconds(limit));
    std::fprintf(stderr, "qv-fake-site: ran out of its %d s\n", limit);
    std::_Exit(3);
  }).detach();

  qv::fakesite::Server site;
  site.RecordBodies(false);  // the routes keep what they hold; the log need not
  std::printf("site %s\n", site.URL().c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    if (line == "requests") {
      std::printf("requests %s\n", requestCounts(site).dump().c_str());
    } else if (line.rfind("dump ", 0) == 0) {
      bool ok = dump(site, line.substr(5));
      std::printf(ok ? "dumped\n" : "dump failed\n");
    } else {
      std::printf("unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
