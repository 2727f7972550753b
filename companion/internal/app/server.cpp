// The loopback HTTP server over cpp-httplib.
//
// Every request passes, in order: the Host/Origin/Sec-Fetch-Site check
// (403 "forbidden\n"), the token prefix (301 for "/<token>", 404 "not
// found\n" elsewhere), then the inner routes with the prefix removed. The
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
  int status = StatusOfCode(code);
  if (code == "not_wow_folder") {
    if (const wow::Refusal* r = err.As<wow::Refusal>()) {
      return {status, Envelope("", r->Words(), code)};
    }
  }
  if (code == "internal") log.Error("a request failed", {{"err", err}});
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

    auto json = [&](int status, std::string body) {
      res.status = status;
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(body), "application/json");
    };
    auto fault = [&](const base::Error& err) {
      Answer a = FaultAnswer(err, "internal", log);
      json(a.Status, std::move(a.Body));
    };
    auto answer = [&](const base::Error& err) {
      if (err) return fault(err);
      json(200, Envelope(Encode(Snapshot()), "", ""));
    };

    if (req.method == "GET" || req.method == "HEAD") {
      if (inner == "/api/status") return answer({});
      std::optional<ui::File> f = ui::Find(inner);
      if (!f) {
        res.status = 404;
        res.set_content("not found\n", kText);
        return;
      }
      res.set_header("Content-Security-Policy", kCSP);
      res.set_content(std::string(f->Bytes), std::string(f->ContentType));
      return;
    }
    if (req.method != "POST") {
      res.status = 404;
      res.set_content("not found\n", kText);
      return;
    }

    // The body, at most kMaxBody bytes of it.
    std::string body;
    bool cut = false;
    if (reader != nullptr) {
      (*reader)([&](const char* data, size_t n) {
        size_t take = std::min(n, kMaxBody - body.size());
        body.append(data, take);
        if (take < n || body.size() >= kMaxBody) cut = true;
        return !cut;
      });
    }
    if (cut) res.set_header("Connection", "close");
    auto decode = [&](nlohmann::json* doc) {
      auto parsed = parseBody(body);
      if (!parsed) {
        fault(MakeFault("bad_request", parsed.error()));
        return false;
      }
      *doc = std::move(*parsed);
      return true;
    };
    auto text = [&](const nlohmann::json& doc, const char* key, std::string* out) {
      if (base::Error err = base::jsonread::String(doc, key, out)) {
        fault(MakeFault("bad_request", err));
        return false;
      }
      return true;
    };
    auto [ctx, cancel] = base::Context::WithCancel(bg_);
    struct cancelAtEnd {
      base::Context::CancelFunc f;
      ~cancelAtEnd() { f(); }
    } atEnd{cancel};

    nlohmann::json doc;
    std::string arg;
    if (inner == "/api/pair") {
      if (!decode(&doc) || !text(doc, "code", &arg)) return;
      return answer(Pair(ctx, arg));
    }
    if (inner == "/api/unpair") {
      auto [revoked, err] = Unpair(ctx);
      if (err) return fault(err);
      base::JsonWriter w;
      w.BeginObject();
      WriteFields(w, Snapshot());
      w.Key("revoked").Bool(revoked);
      w.EndObject();
      return json(200, Envelope(w.str(), "", ""));
    }
    if (inner == "/api/settings") {
      if (!decode(&doc)) return;
      Settings s;
      if (base::Error err = readSettings(doc, &s)) return fault(MakeFault("bad_request", err));
      return answer(SaveSettings(s));
    }
    if (inner == "/api/connect") return answer(StartConnect(ctx));
    if (inner == "/api/connect/cancel") {
      CancelConnect();
      return answer({});
    }
    if (inner == "/api/connect/reopen") return answer(ReopenConnect());
    if (inner == "/api/open") {
      if (!decode(&doc) || !text(doc, "url", &arg)) return;
      if (base::Error err = browser::Check(arg)) return fault(MakeFault("bad_url", err));
      if (base::Error err = o_.Open(arg)) {
        log.Warn("could not open a link", {{"err", err}});
        return fault(MakeFault("no_browser", err));
      }
      return answer({});
    }
    if (inner == "/api/check") return answer(CheckNow(ctx));
    if (inner == "/api/folders/pick") return answer(PickFolder());
    if (inner == "/api/folders/remove") {
      if (!decode(&doc) || !text(doc, "path", &arg)) return;
      return answer(RemoveFolder(arg));
    }
    if (inner == "/api/addon/install") {
      if (!decode(&doc) || !text(doc, "path", &arg)) return;
      return answer(InstallAddon(ctx, arg));
    }
    res.status = 404;
    res.set_content("not found\n", kText);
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
