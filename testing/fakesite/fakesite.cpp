// The fake site's server core: the listener and its restart, request
// recording, the per-route scripts and the envelope answers. The routes'
// own behaviour is in routes.cpp.
#include "testing/fakesite/fakesite.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testing/fakesite/state.h"

namespace qv::fakesite {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  // Equal lengths are needed before the loop, which indexes both names with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string Recorded::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

// Tells a missing header from one sent with an empty value; Header() returns "" for both.
bool Recorded::HasHeader(std::string_view name) const {
  for (const auto& kv : Headers) {
    if (sameName(kv.first, name)) return true;
  }
  return false;
}

// `dataJson` is inserted as it is, so it must already be valid JSON. The request number is shared
// with envelopeError and changes on each call, so `mu` must be held.
std::string Server::State::envelopeOk(std::string_view dataJson) {
  return "{\"ok\":true,\"data\":" + std::string(dataJson) +
         ",\"error\":null,\"request_id\":\"req-" + std::to_string(++requestSeq) + "\"}";
}

std::string Server::State::envelopeError(std::string_view message,
                                         const std::map<std::string, std::string>& fields) {
  std::string f;
  for (const auto& [k, v] : fields) {
    if (!f.empty()) f += ",";
    f += quote(k) + ":" + quote(v);
  }
  std::string out = "{\"ok\":false,\"data\":null,\"error\":{\"message\":" + quote(message);
  // The "fields" key is left out entirely when there are none, rather than sent as an empty
  // object.
  if (!fields.empty()) out += ",\"fields\":{" + f + "}";
  return out + "},\"request_id\":\"req-" + std::to_string(++requestSeq) + "\"}";
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; callers must pass text without
// control characters.
std::string Server::State::quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Applies the route's next scripted step; true when the step answered.
bool Server::State::scripted(std::unique_lock<std::mutex>& lock, Route route,
                             httplib::Response& res) {
  auto it = scripts.find(route);
  if (it == scripts.end() || it->second.empty()) return false;
  // The step is copied and removed before any waiting, because a hang releases the lock and other
  // requests may change the queue meanwhile.
  Step step = it->second.front();
  it->second.pop_front();
  if (!step.RetryAfter.empty()) res.set_header("Retry-After", step.RetryAfter);
  if (step.Hang.count() > 0) {
    // Waiting releases `mu`, so other requests and the test's own calls go on during the hang;
    // stop() ends it early through `stopping`.
    wake.wait_for(lock, step.Hang, [this] { return stopping; });
  }
  if (!step.Redirect.empty()) {
    res.status = step.Status ? step.Status : 307;
    res.set_header("Location", step.Redirect);
    return true;
  }
  if (step.Body) {
    res.status = step.Status ? step.Status : 200;
    res.set_content(*step.Body, step.ContentType.c_str());
    return true;
  }
  if (step.Oversized > 0) {
    std::string head = "{\"ok\":true,\"data\":{\"pad\":\"";
    std::string tail = "\"},\"error\":null}";
    std::string body = head;
    // Head and tail take 26 + 16 = 42 bytes, so an Oversized of 100 gets 58 bytes of padding.
    // Sizes up to 42 get none, which keeps the unsigned subtraction from wrapping round.
    body.append(
        step.Oversized > head.size() + tail.size() ? step.Oversized - head.size() - tail.size() : 0,
        'x');
    body += tail;
    res.status = step.Status ? step.Status : 200;
    res.set_content(body, "application/json");
    return true;
  }
  if (step.StallBody.count() > 0) {
    res.status = 200;
    auto stall = step.StallBody;
    // The provider runs after handle() has returned and released the lock, so it takes `mu`
    // itself. Its first call sends the 6 bytes that open the envelope; `sent` makes the second
    // call stall and then fail.
    res.set_chunked_content_provider(
        "application/json", [this, stall, sent = false](size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            return sink.write("{\"ok\":", 6);
          }
          std::unique_lock<std::mutex> wait(mu);
          wake.wait_for(wait, stall, [this] { return stopping; });
          return false;  // breaks the connection
        });
    return true;
  }
  if (step.Status >= 300) {
    res.status = step.Status;
    res.set_content(envelopeError(step.Message, step.Fields), "application/json");
    return true;
  }
  // A step with status 0 or 2xx does not answer by itself: handle() lets the route answer and then
  // puts this status over the result, 0 meaning no change.
  forcedStatus = step.Status;
  return false;
}

// Holds `mu` from recording to answer, except while a scripted hang waits, so route state needs no
// locking of its own. A request is recorded before any fault is chosen, so failed ones appear in
// the log too.
void Server::State::handle(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock<std::mutex> lock(mu);
  Recorded r;
  r.Method = req.method;
  r.Target = req.target;
  r.RemotePort = req.remote_port;
  size_t q = req.target.find('?');
  // For "/v1/reports/r-1/raw?offset=5" the path ends before "?" and the query is "offset=5";
  // without "?" the path is the whole target.
  r.Path = req.target.substr(0, q);
  if (q != std::string::npos) r.Query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these entries to the headers itself; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    r.Headers.emplace_back(k, v);
  }
  r.Body = req.body;
  Call call = parseCall(r.Method, r.Path);
  r.Route = call.route;
  requests.push_back(r);
  // Only the logged copy loses its body; `r` keeps it for the route.
  if (!recordBodies) requests.back().Body.clear();

  forcedStatus = 0;
  // The route's own work done, its answer replaced by a 503.
  auto lostAnswer = [&] {
    answer(call, req, r, res);
    // A fresh response drops the status, headers and body that the route set, while its changes to
    // the site's state remain.
    res = httplib::Response();
    res.status = 503;
    res.set_content(envelopeError("the answer was lost", {}), "application/json");
  };
  // Lost steps are taken here because scripted() does not look at that flag.
  if (auto it = scripts.find(call.route);
      it != scripts.end() && !it->second.empty() && it->second.front().Lost) {
    it->second.pop_front();
    return lostAnswer();
  }
  if (scripted(lock, call.route, res)) return;
  Step fault;
  bool lost = false;
  if (randomFault(&fault, &lost)) {
    if (!lost) {
      // Running the fault as a scripted step reuses the same answering code. The lock is held from
      // the push until scripted() takes the step, so no other request can get it.
      scripts[call.route].push_front(fault);
      scripted(lock, call.route, res);
      return;
    }
    return lostAnswer();
  }
  answer(call, req, r, res);
  if (forcedStatus != 0) res.status = forcedStatus;
}

bool Server::State::randomFault(Step* step, bool* lost) {
  if (faults.Fraction <= 0) return false;
  // splitmix64: the same seed gives the same faults in the same order.
  auto next = [this] {
    uint64_t z = (faultRng += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, so a Fraction
  // of 1 fails every request that reaches this point.
  double draw = static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53);
  if (draw >= faults.Fraction) return false;
  faultsInjected++;
  // With 5 kinds the remainder is at most 4, so the lost answer in the default case cannot be
  // drawn.
  int kinds = faults.LostAnswers ? 6 : 5;
  switch (next() % kinds) {
    case 0:
      *step = {.Status = 503};
      break;
    case 1:
      *step = {.Status = 500};
      break;
    case 2:
      *step = {.Status = 429, .RetryAfter = "1"};
      break;
    case 3:
      *step = {.Status = 503, .Hang = faults.Hang};
      break;
    case 4:
      *step = {.StallBody = std::chrono::milliseconds(10)};
      break;
    default:
      *lost = true;
      break;
  }
  return true;
}

// Builds a new httplib server each time, since stop() destroys the old one. All paths go to
// handle(), which finds the route itself.
void Server::State::start() {
  http = std::make_unique<httplib::Server>();
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http->Get(".*", h);
  http->Post(".*", h);
  http->Put(".*", h);
  http->Patch(".*", h);
  http->Delete(".*", h);
  if (int idle = keepAliveSeconds; idle > 0) {
    http->set_keep_alive_timeout(idle);
    // The count is set so high that the idle timeout, not the number of requests, ends a
    // connection.
    http->set_keep_alive_max_count(1 << 20);
  }
  http->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
    if (keepAliveSeconds == 0) res.set_header("Connection", "close");
  });
  // Port 0 occurs only at the first start; later starts reuse the chosen port, so URL() stays
  // valid across Down() and Up().
  if (port == 0) {
    port = http->bind_to_any_port("127.0.0.1");
  } else {
    // Up() after Down(): while the port was free, another test's socket may
    // have taken it (a client's local port, another fake server); it is
    // given back when that socket closes, so keep trying for a while.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!http->bind_to_port("127.0.0.1", port)) {
      if (std::chrono::steady_clock::now() > until) {
        port = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (port <= 0) {
    std::fprintf(stderr, "fakesite: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  thread = std::thread([srv = http.get()] { srv->listen_after_bind(); });
  // stop() only reaches a server that runs already.
  while (!http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Hanging answers must be woken before the join, or it would wait for them to run out. `stopping`
// is set under `mu` so that a waiter cannot miss the change. A second call does nothing harmful,
// so the destructor may follow Down().
void Server::State::stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  wake.notify_all();
  if (http) http->stop();
  if (thread.joinable()) thread.join();
  http.reset();
}

Server::Server() : state_(std::make_shared<State>()) { state_->start(); }

Server::~Server() { state_->stop(); }

std::string Server::URL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
int Server::port() const { return state_->port; }

void Server::Down() { state_->stop(); }

// Does nothing while listening. `stopping` must be cleared before the start, or later hangs would
// end at once.
void Server::Up() {
  if (state_->http) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = false;
  }
  state_->start();
}

void Server::RandomFaults(Faults faults) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->faults = faults;
  // Reseeding restarts the sequence of faults; the count of injected faults carries on.
  state_->faultRng = faults.Seed;
}

int64_t Server::FaultsInjected() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->faultsInjected;
}

void Server::KeepAlive(std::chrono::seconds idle) {
  // The listener is stopped first because start() and the answering threads read the setting
  // without the lock.
  state_->stop();
  state_->keepAliveSeconds = static_cast<int>(idle.count());
  Up();
}

void Server::RecordBodies(bool on) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->recordBodies = on;
}

void Server::Script(Route route, std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // New steps queue behind any still unused.
  for (Step& s : steps) state_->scripts[route].push_back(std::move(s));
}

std::vector<Recorded> Server::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy, so a test can walk it while new requests arrive.
  return state_->requests;
}

std::vector<Recorded> Server::Requests(Route route) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<Recorded> out;
  for (const Recorded& r : state_->requests) {
    if (r.Route == route) out.push_back(r);
  }
  return out;
}

std::vector<std::string> Server::Pending() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> ids;
  for (const auto& [id, signIn] : state_->connects) {
    if (signIn.status == "pending") ids.push_back(id);
  }
  return ids;
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Clears the log only; scripts, reports and request numbering stay.
  state_->requests.clear();
}

}  // namespace qv::fakesite
