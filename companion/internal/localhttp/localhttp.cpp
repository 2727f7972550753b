// The server: a gate of our own in front of libmicrohttpd.
//
// The gate thread owns the listening socket and every connection whose
// request has not come whole yet. It waits on them all (and on a waker for
// Close) for as long as nothing is due, looks at each head in place
// (peeked, not read) and either answers it itself or hands the connection,
// its request still unread, to the library:
//
//   accept --first look--> waiting for the head (since = accept)
//     |          |  \--> bad head: 400/414/431;  past HeadTimeout: closed
//     |          '--head whole--> screened: its answer;  no length, or too long: 411/413
//     |                  |--> no body, or the body there too --> the library
//     |                  '--> waiting for the body (headAt) --body whole--> the library
//     |                          \--> past BodyTimeout, or slower than MinBodyRate: 408
//     |          (either wait: the oldest, when the table is full: 503)
//     \------> staying, and the table is full of connections being answered: 503
//
// A body is waited for in its socket, unread (the count of unread bytes
// tells how much of it came), so that the library reads each request whole
// and at once, and a slow body holds a place in the gate's table, where
// the table's rules apply to it, never one in the library's.
// A connection is looked at once as it is accepted; one answered then
// takes no place in the table (it is closed at once), so a flood of
// refused requests pushes no waiting connection out.
//
// Where each socket call is dear (Windows, under Wine), threads of their
// own accept and take that first look, and hand the gate the connections
// that stay (a whole head for the library, or one to wait for), waking it
// once for as many as came meanwhile. While connections wait they take
// them one after another with no wait in between; then one of them waits
// on the listener and the others for it, so that a new connection wakes
// one thread.
//
// A connection whose head or body has come in part is looked at again
// after a back-off (its unread bytes keep it readable, so a wait could not
// tell new ones), first by the count of its unread bytes, a head peeked
// only when that grew. What the gate answers, it answers with the head
// read and dropped (and what has come of a body, up to a point; the rest
// is never read), in one send, then closes; those three calls are made by
// a thread of their own, the answerer, so that the gate goes on meanwhile
// (under Wine each call is a round trip to the Wine server, and the two
// threads' trips overlap). When the answerer
// is that far behind, the gate answers itself.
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
#include <deque>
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
// The gate's answers that may wait for the answerer; past that many, the
// gate sends its answers itself.
constexpr size_t kOutgoingAtMost = 256;
// How long a body may take before its least rate holds.
constexpr auto kBodyGrace = std::chrono::seconds(1);
// What an answer at a whole head reads of the body that came with it, so
// that the close does not reset a connection whose answer is on its way.
constexpr uint64_t kBodyReadAtMost = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A connection whose request has not come whole.
struct Waiting {
  platform::Accepted conn;
  Clock::time_point since;   // accepted
  Clock::time_point look{};  // a head or body in part: when to look again; zero: when readable
  int looks = 0;             // looks at a head, or then at a body, in part so far
  long partial = 0;          // bytes of the head in part at the last look
  bool whole = false;        // an accepting thread found the request whole and screened
  // Once the head has come whole and passed, while the body comes: the
  // head's bytes, the body's length and when the head was seen.
  size_t head = 0;
  uint64_t body = 0;
  Clock::time_point headAt{};
};

// An answer of the gate's, to send and close.
struct Outgoing {
  platform::SocketHandle fd;
  std::string bytes;
  size_t taken;  // bytes of the head to read first
};

// When to look again at a head that has come in part, after `looks` looks:
// 10, 40, 160 ms, then every kLookAgainAtMost. A head sent at once is whole
// at the first look; one that trickles in costs a look each time (under
// Wine a round trip or two to its server), so slower ones are looked at
// less often.
Clock::duration lookAgainIn(int looks) {
  return std::min<Clock::duration>(std::chrono::milliseconds(10 << (2 * std::min(looks, 4))),
                                   kLookAgainAtMost);
}

// Reads `taken` bytes, sends the answer, closes.
void sendAndClose(const Outgoing& o) {
  (void)platform::Discard(o.fd, o.taken);
  (void)platform::SendNow(o.fd, o.bytes);
  platform::CloseSocket(o.fd);
}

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
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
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
  base::TaskGroup gating;     // the gate thread, joined by Close
  base::TaskGroup handlers;   // one task per request being answered; Close joins them
  base::TaskGroup answering;  // the answerer, joined by Close
  base::TaskGroup accepting;  // the accepting threads, when the gate does not accept itself
  std::atomic<bool> closing{false};
  std::unique_ptr<platform::Waker> stopper;  // ends the accepting threads' waits, once closing
  std::mutex acceptMu;
  std::condition_variable acceptTurn;  // the accepting thread that waited on the listener woke
  bool acceptPolls = false;            // guarded by acceptMu: one accepting thread waits on it
  uint64_t acceptRounds = 0;           // guarded by acceptMu: its waits so far

  // The gate thread's own.
  std::vector<Waiting> waiting;
  std::vector<char> peeked;  // MaxHead + 1 bytes
  Clock::time_point acceptAfter{};

  // New connections that stay, from the accepting threads to the gate.
  std::mutex inMu;
  std::vector<Waiting> arrived;  // guarded by inMu

  std::mutex outMu;
  std::condition_variable outCame;
  std::vector<Outgoing> outgoing;  // guarded by outMu
  bool outEnds = false;            // guarded by outMu: the answerer ends once outgoing is empty

  std::mutex mu;
  std::condition_variable changed;  // a handler ended, the library closed a connection
  size_t held = 0;                  // connections the library holds
  int workers = 0;
  bool closed = false;

  void gate();
  // What a look at a head found.
  enum class Seen {
    kGone,   // answered or closed
    kWaits,  // the head has not come whole: to look at again
    kWhole,  // a whole head the screen let through: for the library
  };
  // Looks at a head, peeked into `buf` (MaxHead + 1 bytes), or at the
  // body that follows a head that passed.
  Seen look(Waiting& w, Clock::time_point now, std::vector<char>& buf);
  Seen lookAtBody(Waiting& w, Clock::time_point now);
  // When a connection waits no longer: past its head's or its body's limit.
  Clock::time_point deadline(const Waiting& w) const;
  // Ends a wait that ran out of time.
  void timedOut(const Waiting& w);
  void handOver(const Waiting& w);
  // Takes a new connection the first look left in place (`seen`): it gets
  // the place of the connection that has waited longest for its head, or
  // 503 when none waits. What is answered at the first look needs no place.
  void admit(const Waiting& w, Seen seen);
  // An accepting thread of its own: accepts, takes the first look and hands
  // what stays to the gate.
  void acceptor();
  // Answers and closes a connection, `taken` bytes of its head read first.
  void answer(platform::SocketHandle fd, const Response& res, bool headOnly, size_t taken);
  void busy(platform::SocketHandle fd);
  void answerer();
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
  Outgoing o{.fd = fd, .bytes = answerBytes(res, headOnly), .taken = taken};
  {
    std::lock_guard l(outMu);
    if (outgoing.size() < kOutgoingAtMost && !outEnds) {
      // The answerer waits only when it found none.
      if (outgoing.empty()) outCame.notify_one();
      outgoing.push_back(std::move(o));
      return;
    }
  }
  sendAndClose(o);
}

void Server::Impl::answerer() {
  std::vector<Outgoing> batch;
  std::unique_lock l(outMu);
  for (;;) {
    outCame.wait(l, [&] { return !outgoing.empty() || outEnds; });
    if (outgoing.empty()) return;
    batch.swap(outgoing);
    l.unlock();
    for (const Outgoing& o : batch) sendAndClose(o);
    batch.clear();
    l.lock();
  }
}

void Server::Impl::busy(platform::SocketHandle fd) {
  Response r = textAnswer(503, "busy\n");
  r.SetHeader("Retry-After", "1");
  answer(fd, r, false, opts.MaxHead + 1);
}

Server::Impl::Seen Server::Impl::look(Waiting& w, Clock::time_point now, std::vector<char>& buf) {
  if (w.head > 0) return lookAtBody(w, now);
  const platform::SocketHandle fd = w.conn.Handle;
  if (w.partial > 0 && platform::Unread(fd) == w.partial) {
    // Nothing came since: looked at again later, without a peek.
    w.look = now + lookAgainIn(w.looks++);
    return Seen::kWaits;
  }
  platform::Peeked got = platform::Peek(fd, buf.data(), buf.size());
  if (got.Closed) {
    platform::CloseSocket(fd);
    return Seen::kGone;
  }
  if (got.N == 0) {
    w.look = {};
    w.partial = 0;
    return Seen::kWaits;
  }
  internal::Scan s = internal::ScanHead(std::string_view(buf.data(), got.N), opts.MaxHead);
  if (s.Status != 0) {
    answer(fd, textAnswer(s.Status, reasonOf(s.Status)), false, s.Whole ? s.Size : got.N);
    return Seen::kGone;
  }
  if (!s.Whole) {
    w.look = now + lookAgainIn(w.looks++);
    w.partial = static_cast<long>(got.N);
    return Seen::kWaits;
  }
  // Answered at its head: what came of the body is read too, up to a
  // point, so that the close does not reset the connection.
  const size_t taken = s.Size + static_cast<size_t>(std::min(s.BodyLength, kBodyReadAtMost));
  const bool headOnly = s.Req.Method == "HEAD";
  if (screen) {
    Response refusal;
    if (!screen(s.Req, refusal)) {
      answer(fd, refusal, headOnly, taken);
      return Seen::kGone;
    }
  }
  if (s.Coded) {
    answer(fd, textAnswer(411, "a request body needs a Content-Length\n"), headOnly, taken);
    return Seen::kGone;
  }
  if (s.BodyLength > opts.MaxBody) {
    answer(fd, textAnswer(413, "the request body is too large\n"), headOnly, taken);
    return Seen::kGone;
  }
  const uint64_t whole = s.Size + s.BodyLength;
  if (s.BodyLength == 0 || got.N >= whole) return Seen::kWhole;
  w.head = s.Size;
  w.body = s.BodyLength;
  w.headAt = now;
  w.looks = 0;
  w.partial = 0;
  if (base::EqualFoldASCII(s.Req.Header("Expect"), "100-continue")) {
    (void)platform::SendNow(fd, kContinue);
  }
  return lookAtBody(w, now);
}

Server::Impl::Seen Server::Impl::lookAtBody(Waiting& w, Clock::time_point now) {
  const long unread = platform::Unread(w.conn.Handle);
  if (unread < 0) {
    platform::CloseSocket(w.conn.Handle);
    return Seen::kGone;
  }
  const uint64_t have = static_cast<uint64_t>(unread);
  const uint64_t came = have > w.head ? have - w.head : 0;
  if (came >= w.body) return Seen::kWhole;
  const auto waited = now - w.headAt;
  if (waited >= kBodyGrace) {
    const double owed = opts.MinBodyRate * std::chrono::duration<double>(waited).count();
    if (static_cast<double>(came) < std::min(static_cast<double>(w.body), owed)) {
      timedOut(w);
      return Seen::kGone;
    }
  }
  w.look = now + lookAgainIn(w.looks++);
  return Seen::kWaits;
}

Clock::time_point Server::Impl::deadline(const Waiting& w) const {
  return w.head == 0 ? w.since + opts.HeadTimeout : w.headAt + opts.BodyTimeout;
}

void Server::Impl::timedOut(const Waiting& w) {
  // A head that never came whole is no request to answer.
  if (w.head == 0) return platform::CloseSocket(w.conn.Handle);
  answer(w.conn.Handle, textAnswer(408, "the request body came too slowly\n"), false,
         w.head + static_cast<size_t>(std::min(w.body, kBodyReadAtMost)));
}

void Server::Impl::handOver(const Waiting& w) {
  platform::Accepted conn = w.conn;
  if (!platform::PeerOf(conn)) return platform::CloseSocket(conn.Handle);  // nobody to answer
  // The library closes the socket when it cannot take it.
  (void)MHD_add_connection(daemon, static_cast<MHD_socket>(conn.Handle),
                           reinterpret_cast<const sockaddr*>(conn.Peer),
                           static_cast<socklen_t>(conn.PeerLen));
}

void Server::Impl::admit(const Waiting& w, Seen seen) {
  size_t inLibrary;
  {
    std::lock_guard l(mu);
    inLibrary = held;
  }
  if (waiting.size() + inLibrary >= opts.MaxConnections) {
    if (waiting.empty()) return busy(w.conn.Handle);
    auto oldest =
        std::min_element(waiting.begin(), waiting.end(),
                         [](const Waiting& x, const Waiting& y) { return x.since < y.since; });
    // From an accepting thread of its own, the new one may have waited
    // longest (a whole head waits no more: it goes on).
    if (seen == Seen::kWaits && w.since < oldest->since) return busy(w.conn.Handle);
    busy(oldest->conn.Handle);
    waiting.erase(oldest);
  }
  if (seen == Seen::kWhole) return handOver(w);
  waiting.push_back(w);
}

void Server::Impl::gate() {
  const bool acceptsItself = opts.AcceptThreads == 0;
  std::vector<platform::PollEntry> entries;
  std::vector<size_t> whose;  // the waiting connection of each entry past the first two
  std::vector<char> due;
  std::vector<Waiting> kept;
  // From the accepting threads, taken kAcceptRound at a time with a look
  // at the waiting heads between, as the gate's own rounds: so that a flood
  // of new ones cannot push out a request whose head came meanwhile.
  std::deque<Waiting> came;
  while (!closing.load()) {
    const Clock::time_point before = Clock::now();
    const bool accepting = acceptsItself && before >= acceptAfter;
    // While accepting pauses, or when other threads accept, the waker
    // stands in for the listener.
    entries.assign({{accepting ? listenFd : waker->Handle()}, {waker->Handle()}});
    whose.clear();
    Clock::time_point next = accepting || !acceptsItself ? Clock::time_point::max() : acceptAfter;
    for (size_t i = 0; i < waiting.size(); ++i) {
      const Waiting& w = waiting[i];
      next = std::min(next, deadline(w));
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
    if (!came.empty()) timeout = std::chrono::milliseconds(0);
    (void)platform::Poll(entries, timeout);
    if (entries[1].Ready) waker->Drain();
    if (closing.load()) break;

    // Heads that came go on before new connections are taken, so that a
    // flood of new ones cannot push a waiting request out.
    const Clock::time_point now = Clock::now();
    due.assign(waiting.size(), 0);
    for (size_t k = 2; k < entries.size(); ++k) due[whose[k - 2]] = entries[k].Ready;
    kept.clear();
    kept.reserve(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const bool lookNow = due[i] || (w.look != Clock::time_point{} && now >= w.look);
      if (lookNow) {
        const Seen seen = look(w, now, peeked);
        if (seen == Seen::kWhole) handOver(w);
        if (seen != Seen::kWaits) continue;
      }
      if (now >= deadline(w)) {
        timedOut(w);
        continue;
      }
      kept.push_back(w);
    }
    waiting.swap(kept);

    if (!acceptsItself) {
      {
        std::lock_guard l(inMu);
        came.insert(came.end(), arrived.begin(), arrived.end());
        arrived.clear();
      }
      for (int n = 0; n < kAcceptRound && !came.empty(); ++n) {
        const Waiting w = came.front();
        came.pop_front();
        admit(w, w.whole ? Seen::kWhole : Seen::kWaits);
      }
      continue;
    }
    if (!accepting || !entries[0].Ready) continue;
    for (int n = 0; n < kAcceptRound; ++n) {
      platform::Accepted a = platform::Accept(listenFd);
      if (a.Handle == platform::kNoSocket) {
        // The client gave up; or no descriptor is free now, and the waiting
        // connection would wake the wait at once: let some close first.
        if (a.OutOfHandles) acceptAfter = now + kNoHandlesPause;
        break;
      }
      Waiting w{.conn = a, .since = now};
      // The head of a request sent at once is most often there already.
      const Seen seen = look(w, now, peeked);
      if (seen != Seen::kGone) admit(w, seen);
    }
  }
  for (const Waiting& w : waiting) platform::CloseSocket(w.conn.Handle);
  waiting.clear();
  for (const Waiting& w : came) platform::CloseSocket(w.conn.Handle);
}

void Server::Impl::acceptor() {
  std::vector<char> buf(opts.MaxHead + 1);
  std::vector<platform::PollEntry> entries;
  Clock::time_point pauseUntil{};
  while (!closing.load()) {
    // Takes connections while there are any, one at a time, alongside the
    // other accepting threads: no wait between two.
    if (Clock::now() >= pauseUntil) {
      for (;;) {
        platform::Accepted a = platform::Accept(listenFd);
        const Clock::time_point now = Clock::now();
        if (a.Handle == platform::kNoSocket) {
          // None waits (another thread may have taken it); or no
          // descriptor is free: as the gate.
          if (a.OutOfHandles) pauseUntil = now + kNoHandlesPause;
          break;
        }
        Waiting w{.conn = a, .since = now};
        const Seen seen = look(w, now, buf);
        if (seen == Seen::kGone) continue;
        w.whole = seen == Seen::kWhole;
        {
          std::lock_guard l(inMu);
          arrived.push_back(w);
        }
        // A call only when the gate has not been woken already.
        waker->Wake();
      }
    }
    // Then one of the threads waits on the listener, and the others for it.
    std::unique_lock l(acceptMu);
    if (acceptPolls) {
      const uint64_t round = acceptRounds;
      acceptTurn.wait(l, [&] { return acceptRounds != round || closing.load(); });
      continue;
    }
    acceptPolls = true;
    l.unlock();
    const Clock::time_point before = Clock::now();
    const bool paused = before < pauseUntil;
    entries.assign({{paused ? stopper->Handle() : listenFd}, {stopper->Handle()}});
    std::chrono::milliseconds timeout(-1);
    if (paused) timeout = std::chrono::ceil<std::chrono::milliseconds>(pauseUntil - before);
    (void)platform::Poll(entries, timeout);
    l.lock();
    acceptPolls = false;
    ++acceptRounds;
    acceptTurn.notify_all();
  }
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
    // The gate let through no more than MaxBody.
    const size_t room = self->opts.MaxBody - std::min(self->opts.MaxBody, ex->req.Body.size());
    ex->req.Body.append(data, std::min(*size, room));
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
  if (d.opts.AcceptThreads < 0) d.opts.AcceptThreads = platform::AcceptThreads();
  if (d.opts.AcceptThreads > 0) {
    auto stopper = platform::Waker::Open();
    if (!stopper) return stopper.error();
    d.stopper = std::move(*stopper);
  }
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
  (void)d.answering.Go([&d] { d.answerer(); });
  (void)d.gating.Go([&d] { d.gate(); });
  for (int i = 0; i < d.opts.AcceptThreads; ++i) (void)d.accepting.Go([&d] { d.acceptor(); });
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
  if (d.stopper) d.stopper->Wake();
  {
    std::lock_guard l(d.acceptMu);
    d.acceptTurn.notify_all();
  }
  d.accepting.Stop();
  if (d.waker) d.waker->Wake();
  d.gating.Stop();
  {
    // What the accepting threads handed over last.
    std::lock_guard l(d.inMu);
    for (const Waiting& w : d.arrived) platform::CloseSocket(w.conn.Handle);
    d.arrived.clear();
  }
  {
    // The gate's last answers go out.
    std::lock_guard l(d.outMu);
    d.outEnds = true;
    d.outCame.notify_all();
  }
  d.answering.Stop();
  if (d.listenFd != platform::kNoSocket) platform::CloseSocket(d.listenFd);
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
