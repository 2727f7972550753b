// The server: a gate of our own in front of libmicrohttpd.
//
// The gate thread owns the listening socket and every connection whose
// head has not been read yet. It waits on them all (and on a waker for
// Close) for as long as nothing is due, looks at each head in place
// (peeked, not read) and either answers it itself or hands the connection,
// its head still unread, to the library:
//
//   accept --> waiting (since = accept) --head whole, screened--> the library
//     |   \--> bad head: 400/414/431;  screen refuses: its answer;  past
//     |        HeadTimeout: closed;  oldest when the table is full: 503
//     \------> the table is full of connections being answered: 503
//
// A connection whose head has come in part is looked at again after a
// back-off (its unread bytes keep it readable, so a wait could not tell
// new ones). What the gate answers, it answers with the head read and
// dropped and the body (if any) left unread, in one send, then closes.
//
// The library reads and parses the connections it is given on one polling
// thread (poll), within a memory pool per connection that is large enough
// for any head the gate let through. A complete request is taken off that
// thread (suspended), its handler runs on a thread of its own, which
// writes the answer itself, and the connection is resumed for the library
// to close: every request goes through the gate. The answer is ours, not
// the library's, because the library drops an answer once it has read the
// client's end of the stream, and a client may end its sending side right
// after its request and still read. The sockets themselves are
// platform/loopsock's.
#include "companion/internal/localhttp/localhttp.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/tasks.h"
#include "companion/internal/localhttp/internal/head.h"
#include "companion/platform/loopsock/loopsock.h"

namespace qv::localhttp {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between two looks at a head that has come in part.
constexpr auto kLookAgainAtMost = std::chrono::milliseconds(250);
// New connections taken in one round, before the waiting ones are looked
// at again.
constexpr int kAcceptRound = 64;
// How long accepting pauses when no descriptor is free.
constexpr auto kNoHandlesPause = std::chrono::milliseconds(50);
// How long an answer may wait for its client to read, and while the server
// closes.
constexpr auto kAnswerStall = std::chrono::seconds(10);
constexpr auto kAnswerStallClosing = std::chrono::seconds(1);

// A connection whose head has not been read.
struct Waiting {
  platform::Accepted conn;
  Clock::time_point since;   // accepted
  Clock::time_point look{};  // a head in part: when to look again; zero: when readable
  int looks = 0;             // looks at a head in part so far
};

// One request from its headers to its answer.
struct Exchange {
  Request req;
  platform::SocketHandle fd = platform::kNoSocket;
  bool dispatched = false;
};

std::string_view reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

// The bytes of a whole answer that closes its connection.
std::string answerBytes(const Response& res, bool headOnly) {
  std::string out = "HTTP/1.1 " + std::to_string(res.Status) + " ";
  out += reasonOf(res.Status);
  out += "\r\n";
  for (const auto& [k, v] : res.Headers) {
    if (base::EqualFoldASCII(k, "Content-Length") || base::EqualFoldASCII(k, "Connection"))
      continue;
    out += k + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.Body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!headOnly) out += res.Body;
  return out;
}

Response textAnswer(int status, std::string_view body) {
  Response r;
  r.Status = status;
  r.SetContent(std::string(body), "text/plain; charset=utf-8");
  return r;
}

platform::SocketHandle fdOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? static_cast<platform::SocketHandle>(info->connect_fd)
                         : platform::kNoSocket;
}

}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool Request::HasHeader(std::string_view name) const { return Count(name) > 0; }

size_t Request::Count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(Headers.begin(), Headers.end(), [&](const auto& h) {
    return base::EqualFoldASCII(h.first, name);
  }));
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : Headers) {
    if (base::EqualFoldASCII(k, name)) {
      v = value;
      return;
    }
  }
  Headers.emplace_back(name, value);
}

void Response::SetContent(std::string body, std::string_view contentType) {
  Body = std::move(body);
  SetHeader("Content-Type", contentType);
}

struct Server::Impl {
  Handler handler;
  Screen screen;
  Options opts;
  platform::SocketHandle listenFd = platform::kNoSocket;
  int port = 0;
  std::unique_ptr<platform::Waker> waker;
  MHD_Daemon* daemon = nullptr;
  base::TaskGroup gating;    // the gate thread, joined by Close
  base::TaskGroup handlers;  // one task per request being answered; Close joins them
  std::atomic<bool> closing{false};

  // The gate thread's own.
  std::vector<Waiting> waiting;
  std::vector<char> peeked;  // MaxHead + 1 bytes
  Clock::time_point acceptAfter{};

  std::mutex mu;
  std::condition_variable changed;  // a handler ended, the library closed a connection
  size_t held = 0;                  // connections the library holds
  int workers = 0;
  bool closed = false;

  void gate();
  // Looks at a waiting connection's head; false when it left the table.
  bool look(Waiting& w, Clock::time_point now);
  void admit(const platform::Accepted& a, Clock::time_point now);
  // Answers and closes a connection, `taken` bytes of its head read first.
  void answer(platform::SocketHandle fd, const Response& res, bool headOnly, size_t taken);
  void busy(platform::SocketHandle fd);
  void run(MHD_Connection* c, Exchange* ex);

  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** slot);
  static void onCompleted(void* cls, MHD_Connection* c, void** slot,
                          MHD_RequestTerminationCode why);
  static void onConnection(void* cls, MHD_Connection* c, void** socketSlot,
                           MHD_ConnectionNotificationCode what);
};

void Server::Impl::answer(platform::SocketHandle fd, const Response& res, bool headOnly,
                          size_t taken) {
  (void)platform::Discard(fd, taken);
  (void)platform::SendNow(fd, answerBytes(res, headOnly));
  platform::CloseSocket(fd);
}

void Server::Impl::busy(platform::SocketHandle fd) {
  Response r = textAnswer(503, "busy\n");
  r.SetHeader("Retry-After", "1");
  answer(fd, r, false, opts.MaxHead + 1);
}

bool Server::Impl::look(Waiting& w, Clock::time_point now) {
  const platform::SocketHandle fd = w.conn.Handle;
  platform::Peeked got = platform::Peek(fd, peeked.data(), peeked.size());
  if (got.Closed) {
    platform::CloseSocket(fd);
    return false;
  }
  if (got.N == 0) {
    w.look = {};
    return true;
  }
  internal::Scan s = internal::ScanHead(std::string_view(peeked.data(), got.N), opts.MaxHead);
  if (s.Status != 0) {
    answer(fd, textAnswer(s.Status, reasonOf(s.Status)), false, s.Whole ? s.Size : got.N);
    return false;
  }
  if (!s.Whole) {
    // 2, 4, 8, ... ms, at most kLookAgainAtMost.
    w.look = now + std::min<Clock::duration>(std::chrono::milliseconds(2 << std::min(w.looks, 8)),
                                             kLookAgainAtMost);
    ++w.looks;
    return true;
  }
  if (screen) {
    Response refusal;
    if (!screen(s.Req, refusal)) {
      answer(fd, refusal, s.Req.Method == "HEAD", s.Size);
      return false;
    }
  }
  // The library closes the socket when it cannot take it.
  (void)MHD_add_connection(daemon, static_cast<MHD_socket>(fd),
                           reinterpret_cast<const sockaddr*>(w.conn.Peer),
                           static_cast<socklen_t>(w.conn.PeerLen));
  return false;
}

void Server::Impl::admit(const platform::Accepted& a, Clock::time_point now) {
  size_t inLibrary;
  {
    std::lock_guard l(mu);
    inLibrary = held;
  }
  if (waiting.size() + inLibrary >= opts.MaxConnections) {
    if (waiting.empty()) return busy(a.Handle);
    auto oldest =
        std::min_element(waiting.begin(), waiting.end(),
                         [](const Waiting& x, const Waiting& y) { return x.since < y.since; });
    busy(oldest->conn.Handle);
    waiting.erase(oldest);
  }
  waiting.push_back(Waiting{.conn = a, .since = now});
  // The head of a request sent at once is most often there already.
  if (!look(waiting.back(), now)) waiting.pop_back();
}

void Server::Impl::gate() {
  std::vector<platform::PollEntry> entries;
  std::vector<size_t> whose;  // the waiting connection of each entry past the first two
  std::vector<char> due;
  while (!closing.load()) {
    const Clock::time_point before = Clock::now();
    const bool accepting = before >= acceptAfter;
    // While accepting pauses, the waker stands in for the listener.
    entries.assign({{accepting ? listenFd : waker->Handle()}, {waker->Handle()}});
    whose.clear();
    Clock::time_point next = accepting ? Clock::time_point::max() : acceptAfter;
    for (size_t i = 0; i < waiting.size(); ++i) {
      const Waiting& w = waiting[i];
      next = std::min(next, w.since + opts.HeadTimeout);
      if (w.look == Clock::time_point{}) {
        entries.push_back({w.conn.Handle});
        whose.push_back(i);
      } else {
        next = std::min(next, w.look);
      }
    }
    std::chrono::milliseconds timeout(-1);
    if (next != Clock::time_point::max()) {
      timeout = std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(next - before));
    }
    (void)platform::Poll(entries, timeout);
    if (entries[1].Ready) waker->Drain();
    if (closing.load()) break;

    // Heads that came go on before new connections are taken, so that a
    // flood of new ones cannot push a waiting request out.
    const Clock::time_point now = Clock::now();
    due.assign(waiting.size(), 0);
    for (size_t k = 2; k < entries.size(); ++k) due[whose[k - 2]] = entries[k].Ready;
    std::vector<Waiting> kept;
    kept.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const bool lookNow = due[i] || (w.look != Clock::time_point{} && now >= w.look);
      if (lookNow && !look(w, now)) continue;
      if (now - w.since >= opts.HeadTimeout) {
        platform::CloseSocket(w.conn.Handle);
        continue;
      }
      kept.push_back(w);
    }
    waiting.swap(kept);

    if (!accepting || !entries[0].Ready) continue;
    for (int n = 0; n < kAcceptRound; ++n) {
      platform::Accepted a = platform::Accept(listenFd);
      if (a.Handle == platform::kNoSocket) {
        // The client gave up; or no descriptor is free now, and the waiting
        // connection would wake the wait at once: let some close first.
        if (a.OutOfHandles) acceptAfter = now + kNoHandlesPause;
        break;
      }
      admit(a, now);
    }
  }
  for (const Waiting& w : waiting) platform::CloseSocket(w.conn.Handle);
  waiting.clear();
  platform::CloseSocket(listenFd);
  listenFd = platform::kNoSocket;
}

void Server::Impl::run(MHD_Connection* c, Exchange* ex) {
  Response res;
  handler(ex->req, res);
  // Written while the library leaves the connection alone (suspended).
  const std::string bytes = answerBytes(res, ex->req.Method == "HEAD");
  std::string_view rest = bytes;
  const Clock::time_point start = Clock::now();
  while (!rest.empty()) {
    rest.remove_prefix(platform::SendNow(ex->fd, rest));
    if (rest.empty()) break;
    const auto stall = closing.load() ? kAnswerStallClosing : kAnswerStall;
    const Clock::duration waited = Clock::now() - start;
    if (waited >= stall) break;
    // Until the client reads or the stall runs out; a Close meanwhile is
    // seen within its own, shorter stall.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(stall - waited);
    platform::PollEntry out{.Handle = ex->fd, .Write = true};
    (void)platform::Poll(std::span(&out, 1),
                         std::min<std::chrono::milliseconds>(left, kAnswerStallClosing));
  }
  MHD_resume_connection(c);
  std::lock_guard l(mu);
  --workers;
  changed.notify_all();
}

MHD_Result Server::Impl::onRequest(void* cls, MHD_Connection* c, const char* url,
                                   const char* method, const char*, const char* data, size_t* size,
                                   void** slot) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*slot);
  if (ex == nullptr) {
    // The head is complete.
    ex = new Exchange;
    *slot = ex;
    ex->req.Method = method;
    ex->req.Path = url;
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* out, MHD_ValueKind, const char* k, const char* v) {
          static_cast<Request*>(out)->Headers.emplace_back(k, v != nullptr ? v : "");
          return MHD_YES;
        },
        &ex->req);
    return MHD_YES;
  }
  if (*size > 0) {
    size_t room = self->opts.MaxBody - ex->req.Body.size();
    size_t take = std::min(*size, room);
    ex->req.Body.append(data, take);
    if (take < *size) ex->req.BodyCut = true;
    *size = 0;
    return MHD_YES;
  }
  if (!ex->dispatched) {
    if (self->closing.load()) return MHD_NO;
    ex->dispatched = true;
    ex->fd = fdOf(c);
    {
      std::lock_guard l(self->mu);
      ++self->workers;
    }
    MHD_suspend_connection(c);
    // Stopped only once Close saw no worker; a request that slips in then
    // is answered here.
    if (!self->handlers.Go([self, c, ex] { self->run(c, ex); })) self->run(c, ex);
    return MHD_YES;
  }
  // Answered: the library closes the connection.
  return MHD_NO;
}

void Server::Impl::onCompleted(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*slot);
  *slot = nullptr;
}

void Server::Impl::onConnection(void* cls, MHD_Connection*, void**,
                                MHD_ConnectionNotificationCode what) {
  auto* self = static_cast<Impl*>(cls);
  std::lock_guard l(self->mu);
  if (what == MHD_CONNECTION_NOTIFY_STARTED) {
    ++self->held;
  } else if (what == MHD_CONNECTION_NOTIFY_CLOSED && self->held > 0) {
    --self->held;
  }
  self->changed.notify_all();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Close(); }

int Server::Port() const { return impl_->port; }

base::Result<std::unique_ptr<Server>> Server::Open(Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  auto l = platform::ListenLoopback();
  if (!l) return base::Fail(l.error());
  impl->listenFd = l->Handle;
  impl->port = l->Port;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

base::Error Server::Serve(Handler handler, Screen screen) {
  Impl& d = *impl_;
  d.handler = std::move(handler);
  d.screen = std::move(screen);
  d.peeked.resize(d.opts.MaxHead + 1);
  auto waker = platform::Waker::Open();
  if (!waker) return waker.error();
  d.waker = std::move(*waker);
  // The pool holds a head and the records the library makes of its lines
  // (a few dozen bytes a line, a line being as short as four bytes).
  const size_t pool = 16 * d.opts.MaxHead + 16384;
  // poll, not epoll: the library's epoll loop drains a full batch of
  // events by waiting again with no time limit, after it may have taken the
  // wake-up meant for a resumed connection or for its own stop.
  d.daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME, 0,
      nullptr, nullptr, &Impl::onRequest, &d, MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(d.opts.MaxConnections + 16),
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &d, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::onConnection, &d, MHD_OPTION_CONNECTION_TIMEOUT, 0u, MHD_OPTION_END);
  if (d.daemon == nullptr) return base::Error::New("start the HTTP server");
  (void)d.gating.Go([&d] { d.gate(); });
  return {};
}

void Server::Close() {
  Impl& d = *impl_;
  {
    std::lock_guard l(d.mu);
    if (d.closed) return;
    d.closed = true;
  }
  d.closing.store(true);
  if (d.waker) d.waker->Wake();
  d.gating.Stop();
  if (d.listenFd != platform::kNoSocket) platform::CloseSocket(d.listenFd);  // never served
  d.listenFd = platform::kNoSocket;
  if (d.daemon == nullptr) return;
  std::unique_lock l(d.mu);
  d.changed.wait(l, [&] { return d.workers == 0; });
  // The answers of the last handlers get a moment to go out.
  d.changed.wait_for(l, std::chrono::seconds(1), [&] { return d.held == 0; });
  l.unlock();
  d.handlers.Stop();
  MHD_stop_daemon(d.daemon);
  d.daemon = nullptr;
}

}  // namespace qv::localhttp
