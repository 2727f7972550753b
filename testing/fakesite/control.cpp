// The control lines of the program qv-fake-site (fake_site_main.cpp), each
// answered by one line:
//
//   code WORD      -> "code WORD accepted": a claim with WORD pairs the device
//   approve        -> "approved c-1 ...": every waiting sign-in is approved;
//                     "no sign-in is waiting" when none is
//   requests       -> "requests {"addons":1,"raw":2,...}": requests per route
//   dump FOLDER    -> "dumped" (or "dump failed"): what the site holds
//
// The dump writes, in FOLDER:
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
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/fakesite/fakesite.h"

namespace qv::fakesite {
namespace {

using nlohmann::json;

const std::map<Route, const char*> kRouteNames = {
    {Route::kUnknown, "unknown"},
    {Route::kClaim, "claim"},
    {Route::kConnect, "connect"},
    {Route::kConnectStatus, "connect_status"},
    {Route::kConnectPage, "connect_page"},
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

json dumpReport(const Report& r, const std::filesystem::path& dir, bool* ok) {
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
json requestCounts(const Server& site) {
  json counts = json::object();
  for (const Recorded& rec : site.Requests()) {
    const char* name = kRouteNames.at(rec.Route);
    counts[name] = counts.value(name, 0) + 1;
  }
  return counts;
}

// Writes what the site holds into `folder`; false when a file could not be
// written.
bool dump(const Server& site, const std::string& folder) {
  std::filesystem::path root(folder);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return false;
  bool ok = true;
  json reports = json::array();
  for (const std::string& id : site.ReportIDs()) {
    std::optional<Report> r = site.GetReport(id);
    if (r) reports.push_back(dumpReport(*r, root / id, &ok));
  }
  json summary = {{"reports", reports}, {"requests", requestCounts(site)}};
  return writeFile(root / "summary.json", summary.dump(2) + "\n") && ok;
}

}  // namespace

std::string Control(Server& site, const std::string& line) {
  if (line == "requests") return "requests " + requestCounts(site).dump();
  if (line.rfind("dump ", 0) == 0) return dump(site, line.substr(5)) ? "dumped" : "dump failed";
  if (line.rfind("code ", 0) == 0 && line.size() > 5) {
    std::string code = line.substr(5);
    site.AddClaimCode(code, Device{});
    return "code " + code + " accepted";
  }
  if (line == "approve") {
    std::vector<std::string> waiting = site.Pending();
    if (waiting.empty()) return "no sign-in is waiting";
    std::string answer = "approved";
    for (const std::string& id : waiting) {
      site.Approve(id, Device{});
      answer += " " + id;
    }
    return answer;
  }
  return "unknown command: " + line;
}

}  // namespace qv::fakesite
