// The loopback HTTP server over localhttp.
//
// Every request passes, in order: the Host/Origin/Sec-Fetch-Site check
// (403 "forbidden\n"; one Host and at most one Origin), the token prefix
// (301 for "/<token>", 404 "not found\n" elsewhere), the body's
// length against its route's limit (413), then the route table `kRoutes`
// on the path with the prefix removed (a GET that no route takes is a file
// of the page). The first three run on the head alone too, before any of
// the body is read, so that a request without the token costs its head
// and no more, and one with it no more than its route takes. localhttp
// bounds what a client may cost (a head's size and its 5 s, the
// connections at once) and runs each request on a thread of its own;
// `Close` waits for the running ones.
#include "companion/internal/app/server.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/app/app.h"
#include "companion/internal/browser/browser.h"
#include "companion/internal/localhttp/localhttp.h"
#include "companion/internal/picker/picker.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/ui/copytext.h"
#include "companion/ui/tree.h"

namespace qv::app {

namespace {

constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; frame-ancestors 'none'";
constexpr const char* kText = "text/plain; charset=utf-8";

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return platform::SecretsEqual(a, b);
}

// The body's JSON object; null counts as an empty object.
base::Result<nlohmann::json> parseBody(const std::string& body) {
  auto doc = base::jsonread::Parse(body);
  if (!doc) return base::Fail(doc.error());
  if (doc->is_null()) return nlohmann::json::object();
  if (base::Error err = base::jsonread::Object(*doc)) return base::Fail(err);
  return doc;
}

base::Error readSettings(const nlohmann::json& doc, Settings* out) {
  if (base::Error err = base::jsonread::String(doc, "visibility", &out->Visibility)) return err;
  if (const nlohmann::json* v = base::jsonread::Find(doc, "wow_paths")) {
    std::vector<std::string> paths;
    if (base::Error err = base::jsonread::Strings(doc, "wow_paths", &paths)) return err;
    (void)v;
    out->WoWPaths = std::move(paths);
  }
  if (const nlohmann::json* c = base::jsonread::Find(doc, "logging_character")) {
    auto ch = character::Read(*c);
    if (!ch) return ch.error();
    out->LoggingCharacter = *ch;
  }
  if (const nlohmann::json* k = base::jsonread::Find(doc, "keep_addon_updated")) {
    if (!k->is_boolean()) return base::jsonread::WrongType("keep_addon_updated", "bool", *k);
    out->KeepAddonUpdated = k->get<bool>();
  }
  return {};
}

// ---- The routes ----

// One request as its handler sees it.
struct call {
  App& app;
  const base::Context& ctx;  // ends with the request or the service
  const std::string& body;   // at most its route's limit; no GET route reads it
  const logging::Logger& log;
};

using handler = Answer (*)(const call& c);

// What every successful action answers: the whole snapshot.
Answer snapshot(const call& c) { return {200, Envelope(Encode(c.app.Snapshot()), "", "")}; }

// The answer to an action's result.
Answer done(const call& c, const base::Error& err) {
  if (err) return FaultAnswer(err, "internal", c.log);
  return snapshot(c);
}

Answer badRequest(const call& c, base::Error err) {
  return FaultAnswer(MakeFault(Code::kBadRequest, std::move(err)), "internal", c.log);
}

// The body's JSON object.
base::Error body(const call& c, nlohmann::json* doc) {
  auto parsed = parseBody(c.body);
  if (!parsed) return parsed.error();
  *doc = std::move(*parsed);
  return {};
}

// The text at `key` of the body's object.
base::Error bodyText(const call& c, const char* key, std::string* out) {
  nlohmann::json doc;
  if (base::Error err = body(c, &doc)) return err;
  return base::jsonread::String(doc, key, out);
}

Answer pair(const call& c) {
  std::string code;
  if (base::Error err = bodyText(c, "code", &code)) return badRequest(c, err);
  return done(c, c.app.Pair(c.ctx, code));
}

Answer unpair(const call& c) {
  auto [revoked, err] = c.app.Unpair(c.ctx);
  if (err) return done(c, err);
  base::JsonWriter w;
  w.BeginObject();
  WriteFields(w, c.app.Snapshot());
  w.Key("revoked").Bool(revoked);
  w.EndObject();
  return {200, Envelope(w.str(), "", "")};
}

Answer settings(const call& c) {
  nlohmann::json doc;
  if (base::Error err = body(c, &doc)) return badRequest(c, err);
  Settings s;
  if (base::Error err = readSettings(doc, &s)) return badRequest(c, err);
  return done(c, c.app.SaveSettings(s));
}

Answer connectStart(const call& c) { return done(c, c.app.StartConnect(c.ctx)); }

Answer connectCancel(const call& c) {
  c.app.CancelConnect();
  return snapshot(c);
}

Answer connectReopen(const call& c) { return done(c, c.app.ReopenConnect()); }

Answer openLink(const call& c) {
  std::string link;
  if (base::Error err = bodyText(c, "url", &link)) return badRequest(c, err);
  if (base::Error err = browser::Check(link)) return done(c, MakeFault(Code::kBadURL, err));
  if (base::Error err = c.app.options().Open(link)) {
    c.log.Warn("could not open a link", {{"err", err}});
    return done(c, MakeFault(Code::kNoBrowser, err));
  }
  return snapshot(c);
}

Answer checkNow(const call& c) { return done(c, c.app.CheckNow(c.ctx)); }

Answer folderPick(const call& c) { return done(c, c.app.PickFolder()); }

Answer folderRemove(const call& c) {
  std::string path;
  if (base::Error err = bodyText(c, "path", &path)) return badRequest(c, err);
  return done(c, c.app.RemoveFolder(path));
}

Answer addonInstall(const call& c) {
  std::string path;
  if (base::Error err = bodyText(c, "path", &path)) return badRequest(c, err);
  return done(c, c.app.InstallAddon(c.ctx, path));
}

// The longest bodies the routes take: what a route that reads none may
// get out of habit ("{}"), a code, a link or a path, the settings.
constexpr size_t kNoBody = 1024;
constexpr size_t kSmallBody = 4096;
static_assert(kMaxBody >= kSmallBody);

struct route {
  std::string_view method;  // "GET" also answers HEAD
  std::string_view path;    // under the token prefix
  handler fn;
  size_t maxBody;
};

constexpr route kRoutes[] = {
    {"GET", "/api/status", snapshot, kNoBody},
    {"POST", "/api/pair", pair, kSmallBody},
    {"POST", "/api/unpair", unpair, kNoBody},
    {"POST", "/api/settings", settings, kMaxBody},
    {"POST", "/api/connect", connectStart, kNoBody},
    {"POST", "/api/connect/cancel", connectCancel, kNoBody},
    {"POST", "/api/connect/reopen", connectReopen, kNoBody},
    {"POST", "/api/open", openLink, kSmallBody},
    {"POST", "/api/check", checkNow, kNoBody},
    {"POST", "/api/folders/pick", folderPick, kNoBody},
    {"POST", "/api/folders/remove", folderRemove, kSmallBody},
    {"POST", "/api/addon/install", addonInstall, kSmallBody},
};

// The route of a method and path; null when none.
const route* routeOf(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  for (const route& r : kRoutes) {
    if (r.method == method && r.path == path) return &r;
  }
  return nullptr;
}

// The length a request's Content-Length gives (localhttp refuses one that
// is not digits); 0 without one.
uint64_t bodyLength(const localhttp::Request& req) {
  const std::string v = req.Header("Content-Length");
  uint64_t n = 0;
  (void)std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

}  // namespace

std::string Envelope(std::string_view data, std::string_view message, std::string_view code) {
  std::string out = "{\"data\":";
  out += message.empty() && !data.empty() ? data : "null";
  out += ",\"error\":";
  if (message.empty()) {
    out += "null";
  } else {
    base::JsonWriter w;
    w.BeginObject();
    if (!code.empty()) w.Key("code").String(code);
    w.Key("message").String(message);
    w.EndObject();
    out += w.str();
  }
  out += message.empty() ? ",\"ok\":true}" : ",\"ok\":false}";
  out = base::EscapeHTMLInJSON(out);
  out += '\n';
  return out;
}

Answer FaultAnswer(const base::Error& err, std::string_view fallback, const logging::Logger& log) {
  std::string code = CodeOf(err, fallback);
  std::optional<Code> known = CodeNamed(code);
  int status = StatusOfCode(code);
  if (known == Code::kNotWoWFolder) {
    if (const wow::Refusal* r = err.As<wow::Refusal>()) {
      return {status, Envelope("", r->Words(), code)};
    }
    if (const wow::MissingWTF* m = err.As<wow::MissingWTF>()) {
      return {status, Envelope("", m->Words(), code)};
    }
  }
  if (known == Code::kNoPicker && err.As<picker::MissingPrograms>() != nullptr) {
    // No dialog program installed: the words name the ones to install.
    return {status, Envelope("", copytext::Text("failureNoDialogProgram"), code)};
  }
  if (known == Code::kInternal) log.Error("a request failed", {{"err", err}});
  return {status, Envelope("", copytext::FaultSentence(code), code)};
}

struct UI::Impl {
  std::unique_ptr<localhttp::Server> srv;
};

UI::UI(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UI::~UI() { (void)Close(); }

base::Error UI::Close() {
  impl_->srv->Close();
  return {};
}

base::Result<std::unique_ptr<UI>> App::Serve() {
  auto impl = std::make_unique<UI::Impl>();
  auto srv = localhttp::Server::Open({.HeadTimeout = std::chrono::seconds(5), .MaxBody = kMaxBody});
  if (!srv) return base::Fail(base::Errorf("listen on loopback: %w", srv.error()));
  impl->srv = std::move(*srv);
  const int port = impl->srv->Port();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  const std::string local = "localhost:" + std::to_string(port);
  logging::Logger log = o_.Log.With({{"component", "ui"}});

  // Where the token prefix "/<token>" ends in `path` (npos when the path is
  // the prefix alone); none when the path does not begin with it.
  auto tokenOf = [this](const std::string& path) -> std::optional<size_t> {
    if (path.size() < 2 || path[0] != '/') return std::nullopt;
    const size_t end = path.find('/', 1);
    const std::string_view seg =
        std::string_view(path).substr(1, end == std::string::npos ? end : end - 1);
    if (!sameSecret(seg, token_)) return std::nullopt;
    return end;
  };
  // The checks before routing, on the head alone: the server answers a
  // refused head at once and never reads its body. They run again on the
  // whole request.
  auto screen = [tokenOf, addr, local, log](const localhttp::Request& req,
                                            localhttp::Response& res) {
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetHeader("Referrer-Policy", "no-referrer");
    const std::string host = req.Header("Host");
    const std::string origin = req.Header("Origin");
    // A second Host or Origin is no browser's: the first must not decide.
    if (req.Count("Host") != 1 || (host != addr && host != local) || req.Count("Origin") > 1 ||
        (req.Count("Origin") == 1 && origin != "http://" + addr && origin != "http://" + local) ||
        req.Header("Sec-Fetch-Site") == "cross-site") {
      res.Status = 403;
      res.SetContent("forbidden\n", kText);
      return false;
    }
    const std::optional<size_t> end = tokenOf(req.Path);
    if (!end.has_value()) {
      res.Status = 404;
      res.SetContent("not found\n", kText);
      return false;
    }
    const route* r =
        *end == std::string::npos ? nullptr : routeOf(req.Method, req.Path.substr(*end));
    const size_t limit = r != nullptr ? r->maxBody : kNoBody;
    if (const uint64_t length = bodyLength(req); length > limit) {
      Answer a = FaultAnswer(
          MakeFault(Code::kBadRequest,
                    base::Errorf("a body of %d bytes, where this route takes at most %d",
                                 static_cast<int64_t>(length), static_cast<int64_t>(limit))),
          "internal", log);
      res.Status = 413;
      res.SetHeader("Cache-Control", "no-store");
      res.SetContent(std::move(a.Body), "application/json");
      return false;
    }
    return true;
  };

  auto handle = [this, screen, tokenOf, log](const localhttp::Request& req,
                                             localhttp::Response& res) {
    if (!screen(req, res)) return;
    auto notFound = [&] {
      res.Status = 404;
      res.SetContent("not found\n", kText);
    };
    const std::string& path = req.Path;
    const size_t end = *tokenOf(path);
    if (end == std::string::npos) {
      res.Status = 301;
      res.SetHeader("Location", "/" + token_ + "/");
      res.SetContent("", kText);
      return;
    }
    const std::string inner = path.substr(end);

    const route* r = routeOf(req.Method, inner);
    if (r == nullptr) {
      if (req.Method != "GET" && req.Method != "HEAD") return notFound();
      std::optional<ui::File> f = ui::Find(inner);
      if (!f) return notFound();
      res.SetHeader("Content-Security-Policy", kCSP);
      res.SetContent(std::string(f->Bytes), f->ContentType);
      return;
    }
    auto [ctx, cancel] = base::Context::WithCancel(tasks_.Context());
    // The body is within its route's limit (the screen saw to it).
    Answer a = r->fn({.app = *this, .ctx = ctx, .body = req.Body, .log = log});
    cancel();
    res.Status = a.Status;
    res.SetHeader("Cache-Control", "no-store");
    res.SetContent(std::move(a.Body), "application/json");
  };
  if (base::Error err = impl->srv->Serve(handle, screen)) {
    return base::Fail(base::Errorf("listen on loopback: %w", err));
  }

  std::unique_ptr<UI> ui(new UI(std::move(impl)));
  ui->Addr = addr;
  ui->URL = "http://" + addr + "/" + token_ + "/";
  return ui;
}

}  // namespace qv::app
