// The loopback HTTP server over cpp-httplib.
//
// Every request passes, in order: the Host/Origin/Sec-Fetch-Site check
// (403 "forbidden\n"), the token prefix (301 for "/<token>", 404 "not
// found\n" elsewhere), a POST's body (at most kMaxBody bytes), then the
// route table `kRoutes` on the path with the prefix removed (a GET that no
// route takes is a file of the page). The
// server's default fixed thread pool would let idle keep-alive connections
// hold every thread, so each accepted connection gets a thread of its own
// (`connThreads`); `Close` stops the listener and waits for them.
#include "companion/internal/app/server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/app/app.h"
#include "companion/internal/browser/browser.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/ui/copytext.h"
#include "companion/ui/tree.h"

namespace qv::app {

namespace {

constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; frame-ancestors 'none'";
constexpr const char* kText = "text/plain; charset=utf-8";

// One thread per connection; shutdown waits for all of them.
class connThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard l(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard l(mu_);
      if (--running_ == 0) cv_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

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
  const std::string& body;   // at most kMaxBody bytes; empty for a GET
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

Answer status(const call& c) { return snapshot(c); }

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

struct route {
  std::string_view method;  // "GET" also answers HEAD
  std::string_view path;    // under the token prefix
  handler fn;
};

constexpr route kRoutes[] = {
    {"GET", "/api/status", status},
    {"POST", "/api/pair", pair},
    {"POST", "/api/unpair", unpair},
    {"POST", "/api/settings", settings},
    {"POST", "/api/connect", connectStart},
    {"POST", "/api/connect/cancel", connectCancel},
    {"POST", "/api/connect/reopen", connectReopen},
    {"POST", "/api/open", openLink},
    {"POST", "/api/check", checkNow},
    {"POST", "/api/folders/pick", folderPick},
    {"POST", "/api/folders/remove", folderRemove},
    {"POST", "/api/addon/install", addonInstall},
};

// The handler of a method and path; null when none.
handler routeOf(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  for (const route& r : kRoutes) {
    if (r.method == method && r.path == path) return r.fn;
  }
  return nullptr;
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
  const Fault* f = err.As<Fault>();
  std::optional<Code> known = f != nullptr ? std::optional<Code>(f->Code) : CodeNamed(fallback);
  std::string code = CodeOf(err, fallback);
  int status = known ? StatusOfCode(*known) : StatusOfCode(code);
  if (known == Code::kNotWoWFolder) {
    if (const wow::Refusal* r = err.As<wow::Refusal>()) {
      return {status, Envelope("", r->Words(), code)};
    }
  }
  if (known == Code::kInternal) log.Error("a request failed", {{"err", err}});
  return {status, Envelope("", copytext::FaultSentence(code), code)};
}

struct UI::Impl {
  httplib::Server srv;
  std::thread serving;
  std::atomic<bool> served{false};  // the serving task has returned
  std::mutex mu;
  bool closed = false;
};

UI::UI(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UI::~UI() { (void)Close(); }

base::Error UI::Close() {
  {
    std::lock_guard l(impl_->mu);
    if (impl_->closed) return {};
    impl_->closed = true;
  }
  // A stop that comes before the serving task has begun to listen is lost
  // (the server is not running yet), so stop until the task has returned.
  while (!impl_->served.load()) {
    impl_->srv.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl_->serving.joinable()) impl_->serving.join();
  return {};
}

base::Result<std::unique_ptr<UI>> App::Serve() {
  auto impl = std::make_unique<UI::Impl>();
  httplib::Server& srv = impl->srv;
  srv.new_task_queue = [] { return new connThreads; };
  srv.set_read_timeout(5, 0);
  // The head and the body go out in separate writes: without this, each
  // answer waits out the client's delayed acknowledgement (about 40 ms).
  srv.set_tcp_nodelay(true);
  // An idle connection is closed after a second; `Close` waits at most that.
  srv.set_keep_alive_timeout(1);
  // The library closes a connection after 5 requests by default; each
  // reconnect can meet its short listen backlog.
  srv.set_keep_alive_max_count(1000);
  // Bodies past this are not read at all; the actions read at most kMaxBody.
  srv.set_payload_max_length(1 << 20);

  int port = srv.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    return base::Fail(
        base::Errorf("listen on loopback: %w", base::Error::New(std::string(strerror(errno)))));
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  const std::string local = "localhost:" + std::to_string(port);
  logging::Logger log = o_.Log.With({{"component", "ui"}});

  auto handle = [this, addr, local, log](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader* reader) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    const std::string host = req.get_header_value("Host");
    const bool hasOrigin = req.has_header("Origin");
    const std::string origin = req.get_header_value("Origin");
    if ((host != addr && host != local) ||
        (hasOrigin && origin != "http://" + addr && origin != "http://" + local) ||
        req.get_header_value("Sec-Fetch-Site") == "cross-site") {
      res.status = 403;
      res.set_content("forbidden\n", kText);
      return;
    }
    // The token prefix.
    const std::string& path = req.path;
    size_t end = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    std::string_view seg =
        path.size() > 1 ? std::string_view(path).substr(1, end == std::string::npos ? end : end - 1)
                        : std::string_view();
    if (path.empty() || path[0] != '/' || !sameSecret(seg, token_)) {
      res.status = 404;
      res.set_content("not found\n", kText);
      return;
    }
    if (end == std::string::npos) {
      res.status = 301;
      res.set_header("Location", "/" + token_ + "/");
      res.set_content("", kText);
      return;
    }
    const std::string inner = path.substr(end);
    auto notFound = [&] {
      res.status = 404;
      res.set_content("not found\n", kText);
    };
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (!get && req.method != "POST") return notFound();

    // The body, at most kMaxBody bytes of it.
    std::string body;
    bool cut = false;
    if (!get && reader != nullptr) {
      (*reader)([&](const char* data, size_t n) {
        size_t take = std::min(n, kMaxBody - body.size());
        body.append(data, take);
        if (take < n || body.size() >= kMaxBody) cut = true;
        return !cut;
      });
    }
    if (cut) res.set_header("Connection", "close");

    handler fn = routeOf(req.method, inner);
    if (fn == nullptr) {
      if (!get) return notFound();
      std::optional<ui::File> f = ui::Find(inner);
      if (!f) return notFound();
      res.set_header("Content-Security-Policy", kCSP);
      res.set_content(std::string(f->Bytes), std::string(f->ContentType));
      return;
    }
    auto [ctx, cancel] = base::Context::WithCancel(tasks_.Context());
    Answer a = fn({.app = *this, .ctx = ctx, .body = body, .log = log});
    cancel();
    res.status = a.Status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(a.Body), "application/json");
  };

  auto plain = [handle](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, nullptr);
  };
  srv.Get(".*", plain);
  auto withBody = [handle](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { handle(req, res, &reader); };
  srv.Post(".*", withBody);
  srv.Put(".*", withBody);
  srv.Patch(".*", withBody);
  srv.Delete(".*", withBody);
  srv.Options(".*", plain);

  std::unique_ptr<UI> ui(new UI(std::move(impl)));
  ui->Addr = addr;
  ui->URL = "http://" + addr + "/" + token_ + "/";
  UI::Impl* raw = ui->impl_.get();
  raw->serving = std::thread([raw, log] {
    bool ok = raw->srv.listen_after_bind();
    raw->served.store(true);
    std::lock_guard l(raw->mu);
    if (!ok && !raw->closed) {
      log.Error("the local UI server stopped", {{"err", base::Error::New("the listener failed")}});
    }
  });
  return ui;
}

}  // namespace qv::app
