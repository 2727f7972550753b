// A fake of the site's API for tests: a real HTTP server on 127.0.0.1 and
// a free port, serving every route the companion calls, with its state in
// memory and a per-route script of faults.
//
//   fakesite::Server site;                                  // listening now
//   auto c = client::Client::New(site.URL(), {.token = [&] { return site.token(); }});
//   site.Script(fakesite::Route::kRaw, {{.status = 503}, {.status = 429, .retryAfter = "2"}});
//   ... c->PutRaw(...) ...                                  // 503, 429, then stored
//   EXPECT_EQ(site.Requests(fakesite::Route::kRaw).size(), 3u);
//   EXPECT_EQ(site.Report("r-1")->raw, "the uncompressed bytes");
//
// Routes (every answer is the JSON envelope {"ok","data","error","request_id"}):
//   kClaim         POST   /v1/devices/claim            public
//   kConnect       POST   /v1/devices/connect          public
//   kConnectStatus GET    /v1/devices/connect/<id>     public; 404 unknown/expired, 410 used
//   kConnectPage   GET    /connect/<id>                public; the sign-in's page (plain text)
//   kRevoke        DELETE /v1/devices/self             the token stops working
//   kAddons        PUT    /v1/devices/self/addons
//   kCreateReport  POST   /v1/reports                  201 {"id","created_at"}
//   kUpdateReport  PATCH  /v1/reports/<id>
//   kFight         PUT    /v1/reports/<id>/fights/<n>  multipart bundle; 201 first, 200 repeat
//   kLive          PUT    /v1/reports/<id>/fights/<n>/live
//   kHeartbeat     POST   /v1/reports/<id>/heartbeat
//   kRaw           PUT    /v1/reports/<id>/raw?offset= zstd body, X-Raw-SHA256 checked,
//                                                      contiguous; 201 first, 200 repeat
//   kComplete      POST   /v1/reports/<id>/complete    201 first, 200 repeat
//   kAddonExports  POST   /v1/addon/exports
//   kAddonInbox    GET    /v1/addon/inbox
// Every route but the three public ones wants "Authorization: Bearer
// <token()>" (401 otherwise). Path segments are read from the raw request
// target and unescaped one by one, so an escaped "/" stays inside its id.
//
// Thread-safe: tests call it while the server's threads answer.
//
// May use: no other component.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::fakesite {

enum class Route {
  kUnknown,
  kClaim,
  kConnect,
  kConnectStatus,
  kConnectPage,
  kRevoke,
  kAddons,
  kCreateReport,
  kUpdateReport,
  kFight,
  kLive,
  kHeartbeat,
  kRaw,
  kComplete,
  kAddonExports,
  kAddonInbox,
};

// One request as it arrived.
struct Recorded {
  fakesite::Route Route = fakesite::Route::kUnknown;
  std::string Method;
  std::string Target;  // raw path and query, as sent
  std::string Path;    // raw path, still escaped
  std::string Query;   // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> Headers;
  int RemotePort = 0;  // the client's end: requests of one connection share it
  // The body as it arrived; empty for a multipart body, which the server
  // reads into its parts (see Report::Fight).
  std::string Body;

  // The first value of a header (name compared without case); "" if absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// One scripted answer of a route, used once, in order. A `Lost` step does
// the route's own work and answers 503 "the answer was lost" in its place,
// the other fields unused. Otherwise the fields combine:
// a hang first, then (in this order of precedence) a redirect, a verbatim
// body, an oversized body, a stalled body, an error status; a step with none of these (or
// with a 2xx `Status`) lets the route answer as usual, under `Status` when
// it is given. `RetryAfter` is added to whatever is answered.
struct Step {
  int Status = 0;
  std::string RetryAfter;                 // the Retry-After header's value
  std::optional<std::string> Body;        // answered as it is (no envelope); status 200 if 0
  std::string ContentType = "text/html";  // of `Body`
  size_t Oversized = 0;                   // a 200 envelope padded to this many bytes
  std::chrono::milliseconds Hang{0};      // wait this long (or until Down/stop) first
  // Answer 200 with the head and the start of an envelope, then stall this
  // long (or until Down/stop) and break the connection: a body that cannot
  // be read whole.
  std::chrono::milliseconds StallBody{0};
  std::string Redirect;                       // Location; status 307 if 0
  std::string Message = "scripted failure";   // of an error status
  std::map<std::string, std::string> Fields;  // of an error status
  bool Lost = false;                          // the work done, the answer lost
};

// A seeded random fault mode on top of the scripts: each request that no
// script step answers fails with probability `Fraction`, with one of: 503,
// 500, 429 with "Retry-After: 1", a hang of `Hang` then 503, a connection
// dropped in the middle of the answer, or (when `lostAnswers`) the route's
// own work done and its answer replaced by a 503, so that a caller sends
// again what the site already holds. A fraction of 0 turns it off.
struct Faults {
  uint64_t Seed = 1;
  double Fraction = 0;
  std::chrono::milliseconds Hang{1500};
  bool LostAnswers = true;
};

// A device that a claim code or an approved sign-in hands out.
struct Device {
  std::string DeviceID = "dev-1";
  std::string Token = "qvd_fake-device-token";
  std::string AccountLabel = "Tester#1234";
};

// What the site holds of one report.
struct Report {
  std::string ID;
  std::string CreateBody;            // the creation's JSON body
  std::vector<std::string> Updates;  // PATCH bodies, in order
  std::string Raw;                   // the uncompressed raw bytes, contiguous from 0
  std::vector<std::pair<int64_t, std::string>> Chunks;  // offset, sha256
  struct Fight {
    std::map<std::string, std::string> Parts;  // form name -> content
    std::string EventsFilename;
    std::string EventsContentType;
  };
  std::map<int64_t, Fight> Fights;
  std::map<int64_t, std::string> Live;  // fight index -> last live body
  int Heartbeats = 0;
  std::optional<std::string> Completion;  // the completion's body
};

class Server {
 public:
  // Starts listening on 127.0.0.1 and a port the system picks.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  int port() const;

  // Being down: Down() closes the listener (connections are refused and
  // hanging answers end); Up() listens again on the same port.
  void Down();
  void Up();

  // Appends steps to a route's script.
  void Script(Route route, std::vector<Step> steps);
  void RandomFaults(Faults faults);
  // How many requests the random faults failed.
  int64_t FaultsInjected() const;
  // Answers leave their connection open for another request for up to
  // `idle`, as a real site does; zero, the default, closes it after each
  // answer. Restarts the listener, as Down() and Up() do; with connections
  // kept, Down() waits until the idle ones have timed out.
  void KeepAlive(std::chrono::seconds idle);
  // Whether requests keep their bodies (off for long runs; on by default).
  void RecordBodies(bool on);

  // The device token that authorised routes accept (see Device's default).
  std::string token() const;
  void SetToken(std::string token);

  // Pairing: a claim with `code` answers `device`; unknown codes get 400
  // with the field "code".
  void AddClaimCode(std::string code, Device device);
  // The next connect's answer fields; the default names "c-1", "c-2"...
  struct ConnectAnswer {
    std::string ConnectID;  // empty: numbered
    std::string UserCode = "WXYZ-2345";
    std::string URL;  // empty: URL() + "/connect/<id>"
    int64_t ExpiresIn = 600;
    int64_t Interval = 2;
  };
  void SetConnectAnswer(ConnectAnswer answer);
  // A started sign-in answers "pending" until approved; once approved it
  // answers "approved" with the device once, then 410; expired ones 404.
  void Approve(const std::string& connectId, Device device);
  void Expire(const std::string& connectId);
  // Answers that connect id with this status text (no device).
  void SetConnectStatus(const std::string& connectId, std::string status);
  // The sign-ins that wait for approval, by connect id.
  std::vector<std::string> Pending() const;

  // The id the next created report gets; "r-1", "r-2"... when unset.
  void SetNextReportID(std::string id);
  std::optional<Report> GetReport(const std::string& id) const;
  // The ids of every report created so far, in ascending order.
  std::vector<std::string> ReportIDs() const;

  // Addon routes: the data the exports answer and the inbox answer (JSON).
  void SetExportsAnswer(std::string dataJson);
  void SetInboxAnswer(std::string dataJson);
  std::vector<std::string> AddonsBodies() const;
  std::vector<std::string> ExportsBodies() const;

  // Every request so far, in arrival order (those of one route).
  std::vector<Recorded> Requests() const;
  std::vector<Recorded> Requests(Route route) const;
  void ClearRequests();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One control line of the program qv-fake-site and its answer line, as
// fake_site_main.cpp lists them ("code WORD", "approve", "requests", "dump
// FOLDER"); an unknown line is answered "unknown command: <line>".
std::string Control(Server& site, const std::string& line);

}  // namespace qv::fakesite
