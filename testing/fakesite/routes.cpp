// The fake site's routes: pairing, reports with their raw chunks, fights,
// live snapshots, heartbeats and completion, and the addon routes. Each
// answers the envelope; refusals carry a message and, where a field was at
// fault, "fields".
#include <httplib.h>
#include <sodium.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include "testing/fakesite/state.h"

namespace qv::fakesite {

namespace {

using nlohmann::json;

// Turns a method and path into a Call, then answers it from the shared State. parseCall reads no
// state, while State::answer does its work with mu already held, checking the route, then the
// token, then the body. Routes that work inside a report share one lookup between the two
// switches. The Server methods below set up or read the same State from the test's side and lock
// mu themselves, so calling one with mu held would deadlock.
constexpr size_t kMaxRaw = 64 << 20;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A % not followed by two hex digits is kept as it stands, and + is not turned into a space.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits before unescaping, so an escaped slash stays inside its segment: "/v1/reports/a%2Fb"
// gives "v1", "reports", "a/b". A trailing slash adds an empty last segment, which makes the path
// one segment longer and so changes which routes it can match.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(unescape(std::string_view(path).substr(start, slash - start)));
    start = slash + 1;
  }
  return out;
}

bool parseIndex(const std::string& s, int64_t* out) {
  // At most 18 digits, so the largest value, 10^18 - 1, fits an int64_t and the loop below cannot
  // overflow. Signs and spaces are refused, and *out is written only on success.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The digits are lowercase, and the raw route compares the text exactly, so a client's hash in
// uppercase counts as a mismatch.
std::string sha256Hex(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// One whole Zstandard stream, at most kMaxRaw bytes; false when broken.
bool unzstd(std::string_view in, std::string* out) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(),
                                                              ZSTD_freeDStream);
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  // Zstandard returns 0 only when a frame is fully decoded and flushed. Starting from 1 and
  // testing the last value after the loop refuses a stream that was cut off in the middle of a
  // frame.
  size_t rc = 1;
  while (src.pos < src.size) {
    ZSTD_outBuffer dst{buf.data(), buf.size(), 0};
    rc = ZSTD_decompressStream(ds.get(), &dst, &src);
    if (ZSTD_isError(rc)) return false;
    out->append(buf.data(), dst.pos);
    // Checked after each buffer, so a small input that expands enormously stops soon after 64 MiB
    // of output. On any failure *out may hold a partial result, which the caller must not use.
    if (out->size() > kMaxRaw) return false;
  }
  return rc == 0 && !in.empty();
}

std::string nowText() { return "2026-12-19T05:00:00Z"; }

}  // namespace

Call parseCall(const std::string& method, const std::string& path) {
  std::vector<std::string> s = segments(path);
  Call c;
  // Matches the whole path, segment by segment; "*" stands for exactly one segment of any content,
  // even an empty one.
  auto is = [&](std::initializer_list<const char*> want) {
    if (s.size() != want.size()) return false;
    size_t i = 0;
    for (const char* w : want) {
      if (*w != '*' && s[i] != w) return false;
      i++;
    }
    return true;
  };
  // The browser's page lies outside /v1, so it has to be matched before the check below turns away
  // other prefixes.
  if (method == "GET" && s.size() == 2 && s[0] == "connect") {
    c.route = Route::kConnectPage;
    c.id = s[1];
    return c;
  }
  if (s.size() < 2 || s[0] != "v1") return c;
  if (method == "POST" && is({"v1", "devices", "claim"}))
    c.route = Route::kClaim;
  else if (method == "POST" && is({"v1", "devices", "connect"}))
    c.route = Route::kConnect;
  else if (method == "GET" && is({"v1", "devices", "connect", "*"})) {
    c.route = Route::kConnectStatus;
    c.id = s[3];
  } else if (method == "DELETE" && is({"v1", "devices", "self"}))
    c.route = Route::kRevoke;
  else if (method == "PUT" && is({"v1", "devices", "self", "addons"}))
    c.route = Route::kAddons;
  else if (method == "POST" && is({"v1", "reports"}))
    c.route = Route::kCreateReport;
  else if (method == "POST" && is({"v1", "addon", "exports"}))
    c.route = Route::kAddonExports;
  else if (method == "GET" && is({"v1", "addon", "inbox"}))
    c.route = Route::kAddonInbox;
  else if (s.size() >= 3 && s[1] == "reports") {
    // Set before the route is known, so a call that stays kUnknown can still carry an id.
    c.id = s[2];
    if (method == "PATCH" && s.size() == 3)
      c.route = Route::kUpdateReport;
    else if (method == "POST" && is({"v1", "reports", "*", "heartbeat"}))
      c.route = Route::kHeartbeat;
    else if (method == "POST" && is({"v1", "reports", "*", "complete"}))
      c.route = Route::kComplete;
    else if (method == "PUT" && is({"v1", "reports", "*", "raw"}))
      c.route = Route::kRaw;
    else if (method == "PUT" &&
             (is({"v1", "reports", "*", "fights", "*"}) ||
              is({"v1", "reports", "*", "fights", "*", "live"})) &&
             parseIndex(s[4], &c.index)) {
      // The index is parsed last in the condition, so a bad number leaves the route unknown and
      // ends as a 404. PUT /v1/reports/r-1/fights/3/live has six segments and becomes kLive with
      // id "r-1" and index 3; without "live" there are five and it is kFight.
      c.route = s.size() == 5 ? Route::kFight : Route::kLive;
    }
  }
  return c;
}

void Server::State::answer(const Call& call, const httplib::Request& req, const Recorded& r,
                           httplib::Response& res) {
  auto reply = [&](int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  };
  auto ok = [&](int status, std::string_view data = "null") { reply(status, envelopeOk(data)); };
  auto refuse = [&](int status, std::string_view message,
                    std::map<std::string, std::string> fields = {}) {
    reply(status, envelopeError(message, fields));
  };

  bool isPublic = call.route == Route::kClaim || call.route == Route::kConnect ||
                  call.route == Route::kConnectStatus || call.route == Route::kConnectPage;
  if (call.route == Route::kUnknown) return refuse(404, "no such route");
  // An empty token refuses every route that isn't public. Without that test, a bare "Bearer "
  // header would match once kRevoke has cleared the token.
  if (!isPublic && (token.empty() || r.Header("Authorization") != "Bearer " + token)) {
    return refuse(401, "the device token is not valid");
  }
  // Parsed without exceptions: a broken body becomes a discarded value that is not an object, so
  // the is_object checks below refuse it. Raw chunks and multipart fights pass through here too,
  // and their routes ignore the result.
  json body = json::parse(r.Body, nullptr, false);
  bool jsonBody = r.Header("Content-Type") == "application/json";

  switch (call.route) {
    case Route::kClaim: {
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      std::string code = body.value("code", "");
      // The code is not removed, so claiming it again returns the same device. The token handed
      // out is the device's own, while later requests are checked against State::token; a device
      // with a different token needs SetToken as well.
      auto it = claimCodes.find(code);
      if (it == claimCodes.end()) {
        return refuse(400, "the pairing code is not valid", {{"code", "unknown or expired"}});
      }
      const Device& d = it->second;
      return ok(200, "{\"device_id\":" + quote(d.DeviceID) + ",\"token\":" + quote(d.Token) +
                         ",\"account_label\":" + quote(d.AccountLabel) + "}");
    }
    case Route::kConnect: {
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      // Works on a copy, so an id or URL filled in here does not stick to connectAnswer, and the
      // next sign-in gets a fresh id: c-1, then c-2.
      ConnectAnswer a = connectAnswer;
      if (a.ConnectID.empty()) a.ConnectID = "c-" + std::to_string(++connectSeq);
      if (a.URL.empty())
        a.URL = "http://127.0.0.1:" + std::to_string(port) + "/connect/" + a.ConnectID;
      // Starts the sign-in as pending and overwrites what the id held before, so an Approve for a
      // fixed ConnectID has to come after this request.
      connects[a.ConnectID] = SignIn{};
      return ok(200, "{\"connect_id\":" + quote(a.ConnectID) +
                         ",\"user_code\":" + quote(a.UserCode) + ",\"url\":" + quote(a.URL) +
                         ",\"expires_in\":" + std::to_string(a.ExpiresIn) +
                         ",\"interval\":" + std::to_string(a.Interval) + "}");
    }
    case Route::kConnectStatus: {
      auto it = connects.find(call.id);
      if (it == connects.end() || it->second.status == "expired") {
        return refuse(404, "this sign-in has expired");
      }
      if (it->second.status == "used") return refuse(410, "this sign-in was used already");
      SignIn& s = it->second;
      if (s.status == "approved") {
        // The token is handed out once. A poll before approval gets 200 with "pending", the first
        // one after it gets 200 with the token, and the next gets 410. Since s refers to the map's
        // entry, the change lasts.
        s.status = "used";
        return ok(200, "{\"status\":\"approved\",\"device_id\":" + quote(s.device.DeviceID) +
                           ",\"token\":" + quote(s.device.Token) +
                           ",\"account_label\":" + quote(s.device.AccountLabel) + "}");
      }
      return ok(200, "{\"status\":" + quote(s.status) + "}");
    }
    case Route::kConnectPage: {
      // What the browser shows of a sign-in: the fake site has no account
      // to sign in with, so it is approved from the fake site's program.
      auto it = connects.find(call.id);
      // Answers in plain text instead of the envelope and only reads the status, so opening the
      // page does not use up an approval.
      res.status = it == connects.end() ? 404 : 200;
      res.set_content(it == connects.end()
                          ? "The fake site knows no sign-in " + call.id + ".\n"
                          : "The fake site: sign-in " + call.id + " is " + it->second.status +
                                ". Type approve where qv-fake-site runs to approve it; the "
                                "companion then connects by itself.\n",
                      "text/plain; charset=utf-8");
      return;
    }
    case Route::kRevoke:
      // From here on routes that need a token answer 401, a second revoke included, until SetToken
      // sets a new one.
      token.clear();
      return ok(200);
    case Route::kAddons:
      if (!jsonBody || !body.is_object() || !body.contains("addons") ||
          !body["addons"].is_array()) {
        return refuse(400, "bad request", {{"addons", "must be a list"}});
      }
      // Keeps the body's text as it was received, not the parsed value, so a test can compare
      // exactly what was sent.
      addons.push_back(r.Body);
      return ok(200);
    case Route::kAddonExports:
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      exports.push_back(r.Body);
      return ok(200, exportsAnswer);
    case Route::kAddonInbox:
      return ok(200, inboxAnswer);
    case Route::kCreateReport: {
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      if (!body.contains("visibility") || !body["visibility"].is_string()) {
        return refuse(400, "bad request", {{"visibility", "is required"}});
      }
      // An id from SetNextReportID serves one report and leaves reportSeq alone, so the numbering
      // goes on where it was. Reusing an existing id replaces that report and all it had gathered.
      std::string id = nextReportId.empty() ? "r-" + std::to_string(++reportSeq) : nextReportId;
      nextReportId.clear();
      reports[id] = Report{.ID = id, .CreateBody = r.Body};
      return ok(201, "{\"id\":" + quote(id) + ",\"created_at\":" + quote(nowText()) + "}");
    }
    default:
      break;
  }

  // The remaining routes work on an existing report, so an unknown id is refused once here, before
  // their bodies are checked.
  auto it = reports.find(call.id);
  if (it == reports.end()) return refuse(404, "report not found");
  Report& rep = it->second;
  switch (call.route) {
    case Route::kUpdateReport:
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      rep.Updates.push_back(r.Body);
      return ok(200);
    case Route::kHeartbeat:
      rep.Heartbeats++;
      return ok(200);
    case Route::kLive:
      if (!jsonBody || !body.is_object() || !body.contains("summary")) {
        return refuse(400, "bad request", {{"summary", "is required"}});
      }
      // Only the latest snapshot of each fight index is kept.
      rep.Live[call.index] = r.Body;
      return ok(200);
    case Route::kComplete: {
      if (!jsonBody || !body.is_object()) return refuse(400, "bad request");
      // Read before the assignment, which would make it true every time. The first completion
      // answers 201 and later ones 200, with the newest body kept.
      bool repeat = rep.Completion.has_value();
      rep.Completion = r.Body;
      return ok(repeat ? 200 : 201);
    }
    case Route::kRaw: {
      if (r.Header("Content-Type") != "application/zstd") {
        return refuse(415, "a raw chunk must be application/zstd");
      }
      std::string sha = r.Header("X-Raw-SHA256");
      int64_t offset = 0;
      if (!req.has_param("offset") || !parseIndex(req.get_param_value("offset"), &offset)) {
        return refuse(400, "bad request", {{"offset", "must be a whole number"}});
      }
      std::string raw;
      if (!unzstd(r.Body, &raw)) return refuse(400, "the chunk is not a Zstandard stream");
      // The hash covers the decompressed bytes, so the compression level a client picks does not
      // affect it.
      if (sha != sha256Hex(raw)) {
        return refuse(400, "the chunk does not match its SHA-256", {{"sha256", "mismatch"}});
      }
      // This must come before the contiguity check: a client that lost the answer sends the chunk
      // again when Raw has already grown past its offset, and would otherwise get 409.
      for (const auto& [off, h] : rep.Chunks) {
        if (off == offset && h == sha) return ok(200);
      }
      // Offsets count decompressed bytes. After a 100-byte chunk at 0, the next must be at 100;
      // one at 150, or different bytes at 0, gets 409 with "expected 100".
      if (offset != static_cast<int64_t>(rep.Raw.size())) {
        return refuse(409, "the chunk is not contiguous",
                      {{"offset", "expected " + std::to_string(rep.Raw.size())}});
      }
      rep.Raw += raw;
      rep.Chunks.emplace_back(offset, sha);
      return ok(201);
    }
    case Route::kFight: {
      if (!req.is_multipart_form_data()) return refuse(415, "a fight must be multipart");
      // Built apart from the report and moved in only after all checks, so a refused upload leaves
      // an earlier copy of the fight untouched.
      Report::Fight f;
      for (const char* name : {"summary", "events", "metrics", "raw_range"}) {
        if (!req.has_file(name)) return refuse(400, "bad request", {{name, "is required"}});
        f.Parts[name] = req.get_file_value(name).content;
      }
      f.EventsFilename = req.get_file_value("events").filename;
      f.EventsContentType = req.get_file_value("events").content_type;
      for (const char* name : {"summary", "metrics", "raw_range"}) {
        // Checked first because json::parse, as called below for metrics, throws on malformed
        // text. The events part is stored without a JSON check.
        if (!json::accept(f.Parts[name]))
          return refuse(400, "bad request", {{name, "is not JSON"}});
      }
      if (!json::parse(f.Parts["metrics"]).is_array()) {
        return refuse(400, "bad request", {{"metrics", "must be a list"}});
      }
      // Counted before the assignment, since operator[] would insert the index and make every
      // upload look repeated.
      bool repeat = rep.Fights.count(call.index) > 0;
      rep.Fights[call.index] = std::move(f);
      return ok(repeat ? 200 : 201);
    }
    default:
      return refuse(404, "no such route");
  }
}

std::string Server::token() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->token;
}

void Server::SetToken(std::string token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->token = std::move(token);
}

void Server::AddClaimCode(std::string code, Device device) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->claimCodes[std::move(code)] = std::move(device);
}

void Server::SetConnectAnswer(ConnectAnswer answer) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->connectAnswer = std::move(answer);
}

void Server::Approve(const std::string& connectId, Device device) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Creates the sign-in when the id is unknown. The device's token goes out with the next status
  // poll.
  state_->connects[connectId] = State::SignIn{.status = "approved", .device = std::move(device)};
}

void Server::Expire(const std::string& connectId) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Also creates an entry for an unknown id; polls get the same 404 either way.
  state_->connects[connectId].status = "expired";
}

void Server::SetConnectStatus(const std::string& connectId, std::string status) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Resets the device to a default one, so setting "approved" this way hands out the default
  // token. Statuses without a case of their own reach the client as given.
  state_->connects[connectId] = State::SignIn{.status = std::move(status)};
}

void Server::SetNextReportID(std::string id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->nextReportId = std::move(id);
}

std::optional<Report> Server::GetReport(const std::string& id) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->reports.find(id);
  if (it == state_->reports.end()) return std::nullopt;
  // Returns a copy, which the caller can read without the lock while requests go on changing the
  // original.
  return it->second;
}

std::vector<std::string> Server::ReportIDs() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> out;
  // In the map's text order, not by creation: r-10 comes before r-2.
  for (const auto& kv : state_->reports) out.push_back(kv.first);
  return out;
}

void Server::SetExportsAnswer(std::string dataJson) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Handed to envelopeOk without quoting, so it must be JSON text already.
  state_->exportsAnswer = std::move(dataJson);
}

void Server::SetInboxAnswer(std::string dataJson) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->inboxAnswer = std::move(dataJson);
}

std::vector<std::string> Server::AddonsBodies() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->addons;
}

std::vector<std::string> Server::ExportsBodies() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->exports;
}

}  // namespace qv::fakesite
