// The server over libmicrohttpd, with our own listening socket.
//
// The library reads, parses and writes every connection on one polling
// thread (poll), within a memory pool of a fixed size per connection, so
// an endless request line or header costs no more than that pool. It has
// no limit for the whole time a head may take, nor any choice of which
// connection to drop when full, so we keep the listening socket and the
// table of connections ourselves:
//
//   accept -> kHead (since = accept) --headers read--> kBody --body read-->
//   kBusy (handler on its thread, then the answer) --answer sent--> kHead
//   (since = now; kept alive) ... --closed by either side--> gone
//
// The accepting thread wakes at least every 100 ms and shuts down (the
// socket's shutdown, which the polling thread then sees as the client's
// end) each connection in kHead past `HeadTimeout`; when the table is full,
// it shuts down the kHead or kBody connection with the oldest `since` to
// admit the new one, sparing for a second a kHead one whose whole head
// waits in its socket (a request the polling thread is about to read). A connection leaves the
// table only when the library reports it closed, which it does before it closes the descriptor, so
// a descriptor in the table is always the connection it names.
//
// Where a shut-down socket does not wake the polling thread (Windows, until
// the client sends or closes), the library's own idle limit closes it: there
// every connection on which no byte moves for kQuietLimit is closed, except
// while its handler runs.
//
// A complete request is taken off the polling thread (suspended), its
// handler runs on a thread of its own, and the connection is resumed with
// the answer. The sockets themselves are platform/loopsock's.
//
#include "companion/internal/localhttp/localhttp.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/ascii.h"
#include "base/tasks.h"
#include "companion/platform/loopsock/loopsock.h"

namespace qv::localhttp {

namespace {

using Clock = std::chrono::steady_clock;

enum class State { kHead, kBody, kBusy };

struct Conn {
  Clock::time_point since;
  State state = State::kHead;
  bool shut = false;      // shut down by us; the library has yet to close it
  bool headSeen = false;  // a whole head was waiting when it was accepted
};

// How long a whole head that waits to be read keeps its connection from
// being closed for room.
constexpr auto kHeadWaits = std::chrono::seconds(1);

// How long, in seconds, a connection may be quiet where the library would
// never learn that we shut it down (its least: 0 is no limit).
constexpr unsigned kQuietLimit = 1;

// One request from its headers to its answer.
struct Exchange {
  Request req;
  bool dispatched = false;
  MHD_Response* answer = nullptr;
  int status = 0;
};

// Whether the socket holds a whole request head that nobody has read yet:
// a method's letter first, and the blank line that ends the head.
bool headWaiting(platform::SocketHandle fd) {
  char buf[4096];
  size_t n = platform::Peek(fd, buf, sizeof buf);
  if (n == 0 || buf[0] < 'A' || buf[0] > 'Z') return false;
  return std::string_view(buf, n).find("\r\n\r\n") != std::string_view::npos;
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

bool Request::HasHeader(std::string_view name) const {
  for (const auto& h : Headers) {
    if (base::EqualFoldASCII(h.first, name)) return true;
  }
  return false;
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
  Options opts;
  platform::SocketHandle listenFd = platform::kNoSocket;
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  base::TaskGroup accepting;  // the accept loop, joined by Close
  base::TaskGroup handlers;   // one task per request being answered; Close joins them
  std::atomic<bool> closing{false};

  std::mutex mu;
  std::condition_variable changed;  // a handler ended, a connection changed state
  std::unordered_map<platform::SocketHandle, Conn> conns;
  int workers = 0;
  bool closed = false;

  // How many connections the library takes: ours, and the ones shut down
  // that it has yet to close.
  unsigned libraryRoom() const { return static_cast<unsigned>(4 * opts.MaxConnections + 16); }
  void acceptLoop();
  void admit(const platform::Accepted& a);
  void sweep(Clock::time_point now);
  void shutOne(platform::SocketHandle fd, Conn& c);
  void setState(MHD_Connection* c, State s);
  void run(MHD_Connection* c, Exchange* ex);

  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** slot);
  static void onCompleted(void* cls, MHD_Connection* c, void** slot,
                          MHD_RequestTerminationCode why);
  static void onConnection(void* cls, MHD_Connection* c, void** socketSlot,
                           MHD_ConnectionNotificationCode what);
};

void Server::Impl::shutOne(platform::SocketHandle fd, Conn& c) {
  platform::ShutDown(fd);
  c.shut = true;
}

void Server::Impl::sweep(Clock::time_point now) {
  std::lock_guard l(mu);
  for (auto& [fd, c] : conns) {
    if (!c.shut && c.state == State::kHead && now - c.since >= opts.HeadTimeout) shutOne(fd, c);
  }
}

void Server::Impl::admit(const platform::Accepted& a) {
  const platform::SocketHandle fd = a.Handle;
  {
    std::unique_lock l(mu);
    // The connections shut down for room close on the polling thread;
    // when they come faster than it closes them, new ones wait for it
    // here rather than pass the room that the library has (it would refuse
    // them itself, and its path for that is best left untaken). Where only
    // the quiet limit closes them, for a second longer than that.
    const auto patience =
        std::chrono::seconds(platform::ShutDownWakesReaders() ? 1 : 1 + kQuietLimit);
    if (!changed.wait_for(l, patience, [&] { return conns.size() < 2 * opts.MaxConnections; })) {
      platform::CloseSocket(fd);
      return;
    }
    const size_t live = static_cast<size_t>(
        std::count_if(conns.begin(), conns.end(), [](const auto& e) { return !e.second.shut; }));
    if (live >= opts.MaxConnections) {
      std::vector<std::pair<Clock::time_point, platform::SocketHandle>> candidates;
      for (const auto& [other, c] : conns) {
        if (!c.shut && c.state != State::kBusy) candidates.emplace_back(c.since, other);
      }
      std::sort(candidates.begin(), candidates.end());
      const Clock::time_point now = Clock::now();
      platform::SocketHandle victim = platform::kNoSocket;
      for (const auto& [since, other] : candidates) {
        // A whole head that the polling thread has yet to read is a
        // request about to run, not a slow one; the page's requests come
        // so, and a client that reconnects at once must not shut them out.
        const Conn& c = conns[other];
        if (c.state == State::kHead && now - since < kHeadWaits &&
            (c.headSeen || headWaiting(other))) {
          continue;
        }
        victim = other;
        break;
      }
      if (victim == platform::kNoSocket) {
        platform::CloseSocket(fd);
        return;
      }
      shutOne(victim, conns[victim]);
    }
    conns[fd] = Conn{.since = Clock::now(), .headSeen = headWaiting(fd)};
  }
  // The library closes the socket when it cannot take it.
  if (MHD_add_connection(daemon, static_cast<MHD_socket>(fd),
                         reinterpret_cast<const sockaddr*>(a.Peer),
                         static_cast<socklen_t>(a.PeerLen)) != MHD_YES) {
    std::lock_guard l(mu);
    conns.erase(fd);
  }
}

void Server::Impl::acceptLoop() {
  while (!closing.load()) {
    bool ready = platform::WaitReadable(listenFd, std::chrono::milliseconds(100));
    sweep(Clock::now());
    if (!ready || closing.load()) continue;
    platform::Accepted a = platform::Accept(listenFd);
    if (a.Handle == platform::kNoSocket) {
      // The client gave up; or no descriptor is free now, and the waiting
      // connection would wake the wait at once: let some close first.
      if (a.OutOfHandles) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    admit(a);
  }
  platform::CloseSocket(listenFd);
  listenFd = platform::kNoSocket;
}

void Server::Impl::setState(MHD_Connection* c, State s) {
  platform::SocketHandle fd = fdOf(c);
  std::lock_guard l(mu);
  auto it = conns.find(fd);
  if (it == conns.end()) return;
  it->second.state = s;
  it->second.since = Clock::now();
  it->second.headSeen = false;
  changed.notify_all();
}

void Server::Impl::run(MHD_Connection* c, Exchange* ex) {
  Response res;
  handler(ex->req, res);
  MHD_Response* r =
      MHD_create_response_from_buffer(res.Body.size(), res.Body.data(), MHD_RESPMEM_MUST_COPY);
  if (r != nullptr) {
    for (const auto& [k, v] : res.Headers) (void)MHD_add_response_header(r, k.c_str(), v.c_str());
    // What the client sent past the kept body is not the next request.
    if (ex->req.BodyCut) (void)MHD_add_response_header(r, "Connection", "close");
  }
  // The exchange is the library's again once the connection resumes.
  ex->answer = r;
  ex->status = res.Status;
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
    self->setState(c, State::kBody);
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
    self->setState(c, State::kBusy);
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
  if (ex->answer == nullptr) return MHD_NO;
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(ex->status), ex->answer);
  MHD_destroy_response(ex->answer);
  ex->answer = nullptr;
  return ok;
}

void Server::Impl::onCompleted(void* cls, MHD_Connection* c, void** slot,
                               MHD_RequestTerminationCode) {
  auto* ex = static_cast<Exchange*>(*slot);
  if (ex != nullptr) {
    if (ex->answer != nullptr) MHD_destroy_response(ex->answer);
    delete ex;
    *slot = nullptr;
  }
  static_cast<Impl*>(cls)->setState(c, State::kHead);
}

void Server::Impl::onConnection(void* cls, MHD_Connection* c, void**,
                                MHD_ConnectionNotificationCode what) {
  if (what != MHD_CONNECTION_NOTIFY_CLOSED) return;
  auto* self = static_cast<Impl*>(cls);
  platform::SocketHandle fd = fdOf(c);
  std::lock_guard l(self->mu);
  self->conns.erase(fd);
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

base::Error Server::Serve(Handler handler) {
  Impl& d = *impl_;
  d.handler = std::move(handler);
  // poll, not epoll: the library's epoll loop drains a full batch of
  // events by waiting again with no time limit, after it may have taken the
  // wake-up meant for a resumed connection or for its own stop; under a
  // flood of connections the stop then waits for ever.
  d.daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME, 0,
      nullptr, nullptr, &Impl::onRequest, &d, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(d.opts.MaxHead), MHD_OPTION_CONNECTION_LIMIT, d.libraryRoom(),
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &d, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::onConnection, &d, MHD_OPTION_CONNECTION_TIMEOUT,
      platform::ShutDownWakesReaders() ? 0u : kQuietLimit, MHD_OPTION_END);
  if (d.daemon == nullptr) return base::Error::New("start the HTTP server");
  (void)d.accepting.Go([&d] { d.acceptLoop(); });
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
  d.accepting.Stop();
  if (d.listenFd != platform::kNoSocket) platform::CloseSocket(d.listenFd);  // never served
  d.listenFd = platform::kNoSocket;
  if (d.daemon == nullptr) return;
  std::unique_lock l(d.mu);
  for (auto& [fd, c] : d.conns) {
    if (!c.shut && c.state != State::kBusy) d.shutOne(fd, c);
  }
  d.changed.wait(l, [&] { return d.workers == 0; });
  // The answers of the last handlers get a moment to go out.
  d.changed.wait_for(l, std::chrono::seconds(1), [&] {
    for (const auto& [fd, c] : d.conns) {
      if (!c.shut && c.state == State::kBusy) return false;
    }
    return true;
  });
  l.unlock();
  d.handlers.Stop();
  MHD_stop_daemon(d.daemon);
  d.daemon = nullptr;
}

}  // namespace qv::localhttp
