// The server under the clients that a hostile local process would be: raw
// sockets that send what a browser never would, at the pace it likes.
#include "companion/internal/localhttp/localhttp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#endif

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "testing/loopclient/loopclient.h"

namespace qv::localhttp {
namespace {

using namespace std::string_literals;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

int dial(int port) {
  int fd = loopclient::Dial(port);
  EXPECT_GE(fd, 0) << "nobody listens on " << port;
  return fd;
}

// What the server sends until it closes the connection (or 20 s of quiet,
// which fails the test that waits for a close).
std::string readToEnd(int fd) {
  bool closed = false;
  std::string out = loopclient::ReadToEnd(fd, std::chrono::seconds(20), &closed);
  if (!closed) ADD_FAILURE() << "the server kept the connection open";
  return out;
}

// One whole exchange on a connection of its own.
std::string roundTrip(int port, std::string_view request) {
  int fd = dial(port);
  EXPECT_TRUE(loopclient::SendAll(fd, request));
  std::string got = readToEnd(fd);
  loopclient::Close(fd);
  return got;
}

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         std::string(extra) + "\r\n";
}

size_t threadCount() {
  size_t n = 0;
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
#else
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
#endif
  return n;
}

// A handler that answers 404 "not found\n" but for "/page" (6 KB of text),
// "/echo" (the body it got, between bars) and "/wait" (blocks until
// `release` opens).
// Run with the gate accepting itself, and with two accepting threads of
// their own (as on Windows).
class LocalHTTP : public ::testing::TestWithParam<int> {
 protected:
  void open(Options opts = {}, Screen screen = nullptr) {
    opts.AcceptThreads = GetParam();
    auto srv = Server::Open(opts);
    ASSERT_TRUE(srv.has_value()) << srv.error().Message();
    srv_ = std::move(*srv);
    port = srv_->Port();
    base::Error err = srv_->Serve(
        [this](const Request& req, Response& res) {
          ++ran;
          if (req.Path == "/page") return res.SetContent(page, "text/html");
          if (req.Path == "/echo") {
            return res.SetContent("|" + req.Body + "|", "text/plain");
          }
          if (req.Path == "/wait") {
            waiting.count_down();
            release.wait();
            return res.SetContent("done", "text/plain");
          }
          res.Status = 404;
          res.SetContent("not found\n", "text/plain");
        },
        std::move(screen));
    ASSERT_FALSE(err) << err.Message();
  }

  std::string page = std::string(6000, 'p');
  std::latch waiting{1};
  std::latch release{1};
  std::unique_ptr<Server> srv_;
  int port = 0;
  std::atomic<int> ran{0};  // handlers run
};

INSTANTIATE_TEST_SUITE_P(AcceptThreads, LocalHTTP, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? "TheGateAccepts" : "TwoThreadsAccept";
                         });

// A client that sends part of a head, then closes its sending side (or the
// whole connection), leaves no mark on the next connection.
TEST_P(LocalHTTP, AHalfSentHeadThenACloseKeepsNoOneOut) {
  open();
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "closed" : "half-closed");
    int fd = dial(port);
    ASSERT_TRUE(loopclient::SendAll(fd, "GET /page HTTP/1.1\r\nHost: 127.0.0.1"));
    loopclient::ShutdownWrite(fd);
    if (whole) loopclient::Close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
    if (!whole) loopclient::Close(fd);
  }
}

TEST_P(LocalHTTP, AnswersHeadersBodiesAndHead) {
  open();
  std::string page = roundTrip(port, get("/page"));
  EXPECT_THAT(page, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr("Content-Type: text/html\r\n"));
  EXPECT_THAT(page, HasSubstr("Content-Length: 6000\r\n"));
  EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), this->page);

  std::string head = roundTrip(port, "HEAD /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(head, HasSubstr("Content-Length: 6000\r\n"));
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  std::string post = roundTrip(
      port,
      "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(post.substr(post.find("\r\n\r\n") + 4), "|hello|");
  std::string missing = roundTrip(port, get("/nothing"));
  EXPECT_THAT(missing, StartsWith("HTTP/1.1 404"));
}

// A body must say its length, within MaxBody: else it is refused at its
// head, before any of it is read, and nothing runs.
TEST_P(LocalHTTP, ABodyPastItsLimitOrOfNoLengthIsRefusedAtItsHead) {
  open({.MaxBody = 16});
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct Row {
    std::string request, status, body;
  } rows[] = {
      {post + "Content-Length: 16\r\n\r\n" + std::string(16, 'a'), "HTTP/1.1 200",
       "|" + std::string(16, 'a') + "|"},
      {post + "Content-Length: 17\r\n\r\n" + std::string(17, 'a'), "HTTP/1.1 413",
       "the request body is too large\n"},
      // No body sent at all: the head alone decides.
      {post + "Content-Length: 1000000000\r\n\r\n", "HTTP/1.1 413",
       "the request body is too large\n"},
      {post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 411",
       "a request body needs a Content-Length\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    std::string got = roundTrip(port, row.request);
    EXPECT_THAT(got, StartsWith(row.status));
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), row.body);
  }
  EXPECT_EQ(ran.load(), 1);
}

// A body is waited for, as long as it keeps coming: in parts, after a
// "100 Continue", but not past its time limit nor slower than its least
// rate. Each case on a connection of its own, all at once.
TEST_P(LocalHTTP, ABodyIsWaitedForWithinItsTimeAndRate) {
  open({.BodyTimeout = std::chrono::milliseconds(1500), .MinBodyRate = 64});
  using std::chrono::milliseconds;
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: ";
  struct Row {
    std::string name, head;
    std::string body;    // sent `step` bytes every `every`
    size_t step;         // 0: the whole body once the server has said to go on
    milliseconds every;  // 0: never (nothing of the body comes)
    std::string status;
    std::string answer = "";  // the body answered, when it says
  };
  const std::string thirty(30, 'b');
  Row rows[] = {
      {"in three parts", head + "30\r\n\r\n", thirty, 10, milliseconds(150), "HTTP/1.1 200",
       "|" + thirty + "|"},
      {"after 100 Continue", head + "30\r\nExpect: 100-continue\r\n\r\n", thirty, 0,
       milliseconds(0), "HTTP/1.1 100 Continue\r\n\r\n", "|" + thirty + "|"},
      {"none of it", head + "30\r\n\r\n", thirty, 1, milliseconds(0), "HTTP/1.1 408"},
      // 1,000 bytes a second, but 3 s of them where 1.5 s are the most.
      {"past its time", head + "3000\r\n\r\n", std::string(3000, 'd'), 100, milliseconds(100),
       "HTTP/1.1 408"},
      // 10 bytes a second, where 64 are the least.
      {"too slowly", head + "1000\r\n\r\n", std::string(1000, 'c'), 1, milliseconds(100),
       "HTTP/1.1 408"},
  };
  struct Conn {
    int fd;
    size_t sent = 0;
    std::chrono::steady_clock::time_point next;
    std::string got;
    bool closed = false;
  };
  std::vector<Conn> conns;
  const auto start = std::chrono::steady_clock::now();
  for (const Row& row : rows) {
    conns.push_back({dial(port)});
    EXPECT_TRUE(loopclient::SendAll(conns.back().fd, row.head));
    conns.back().next = start + row.every;
  }
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(20)) {
    bool open = false;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      const Row& row = rows[i];
      if (c.closed) continue;
      open = true;
      char buf[256];
      long n = loopclient::RecvNow(c.fd, buf, sizeof buf);
      if (n > 0) c.got.append(buf, static_cast<size_t>(n));
      if (n == 0) c.closed = true;
      const auto now = std::chrono::steady_clock::now();
      if (c.sent < row.body.size()) {
        if (row.step == 0 && c.got.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) {
          c.sent = row.body.size();
          EXPECT_TRUE(loopclient::SendAll(c.fd, row.body));
        } else if (row.step > 0 && row.every.count() > 0 && now >= c.next) {
          (void)loopclient::SendAll(c.fd, row.body.substr(c.sent, row.step));
          c.sent += row.step;
          c.next = now + row.every;
        }
      }
    }
    if (!open) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (size_t i = 0; i < conns.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(conns[i].closed);
    EXPECT_THAT(conns[i].got, StartsWith(rows[i].status));
    if (!rows[i].answer.empty()) {
      EXPECT_THAT(conns[i].got, HasSubstr("HTTP/1.1 200 OK\r\n"));
      EXPECT_EQ(conns[i].got.substr(conns[i].got.rfind("\r\n\r\n") + 4), rows[i].answer);
    }
    loopclient::Close(conns[i].fd);
  }
  EXPECT_EQ(ran.load(), 2);
}

TEST_P(LocalHTTP, ManyRangesGetTheWholeAnswer) {
  open();
  auto ranges = [](int n) {
    std::string r = "Range: bytes=0-";
    for (int i = 0; i < n; ++i) r += ",0-";
    return r + ",1-2\r\n";
  };
  // Past the head's limit, a long range list is refused whole...
  EXPECT_THAT(roundTrip(port, get("/page", ranges(4000))), StartsWith("HTTP/1.1 431"));
  // ...and within it, the answer is the whole page, once.
  std::string got = roundTrip(port, get("/page", ranges(600)));
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(got, Not(HasSubstr("Content-Range")));
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), page);
}

TEST_P(LocalHTTP, AnEndlessRequestLineIsCutOff) {
  open();
  struct Row {
    std::string start, status;
  } rows[] = {
      {"GET /", "HTTP/1.1 414"},
      {"GET /page HTTP/1.1\r\nHost: x\r\nX-Long: ", "HTTP/1.1 431"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    int fd = dial(port);
    // The server closes the connection after a few KiB; what the socket
    // buffers on both sides take (a few MiB on loopback) is all that goes
    // out of the 64 MiB.
    bool allSent = loopclient::SendAll(fd, row.start);
    for (int i = 0; i < 1024 && allSent; ++i)
      allSent = loopclient::SendAll(fd, std::string(65536, 'a'));
    EXPECT_FALSE(allSent);
    std::string got = readToEnd(fd);
    if (!got.empty()) {  // unless the reset lost it
      EXPECT_THAT(got, StartsWith(row.status));
    }
    loopclient::Close(fd);
  }
  EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
}

TEST_P(LocalHTTP, BytesStreamedAfterAShortRequestAreCutOff) {
  open();
  int fd = dial(port);
  bool allSent = loopclient::SendAll(fd, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 1024 && allSent; ++i)
    allSent = loopclient::SendAll(fd, std::string(65536, 'x'));
  EXPECT_FALSE(allSent);
  std::string got = readToEnd(fd);
  loopclient::Close(fd);
  // The answer to the short request came first (unless the reset lost it).
  if (!got.empty()) {
    EXPECT_THAT(got, StartsWith("HTTP/1.1 404"));
  }
}

TEST_P(LocalHTTP, SlowClientsNeitherHoldThreadsNorKeepARequestOut) {
  open({.HeadTimeout = std::chrono::milliseconds(1000), .MaxConnections = 16});
  size_t threads = threadCount();
  // 100 connections, each sending one byte of its head every 100 ms: the
  // whole head would take 3 s.
  const std::string head = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Slow {
    int fd;
    size_t sent = 0;
    bool closed = false;
    std::string got;
  };
  std::vector<Slow> slow;
  for (int i = 0; i < 100; ++i) slow.push_back({dial(port)});
  size_t mostThreads = 0;
  bool pageAnswered = false;
  for (int round = 0; round < 50; ++round) {
    for (Slow& s : slow) {
      if (s.closed) continue;
      char buf[64];
      long got = loopclient::RecvNow(s.fd, buf, sizeof buf);
      if (got > 0) s.got.append(buf, static_cast<size_t>(got));
      if (got == 0 ||
          (s.sent < head.size() && !loopclient::SendAll(s.fd, head.substr(s.sent, 1)))) {
        s.closed = true;
        continue;
      }
      if (s.sent < head.size()) ++s.sent;
    }
    mostThreads = std::max(mostThreads, threadCount());
    // The page's own request while the table is full of slow clients.
    if (round == 3) pageAnswered = roundTrip(port, get("/page")).starts_with("HTTP/1.1 200");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(pageAnswered);
  // Every slow client was cut off before its head was complete: the ones
  // past the table's room at once, with a short 503, the others at the
  // head's deadline.
  size_t busy = 0;
  for (const Slow& s : slow) {
    EXPECT_TRUE(s.closed);
    EXPECT_LT(s.sent, head.size());
    if (!s.got.empty()) {
      EXPECT_THAT(s.got, StartsWith("HTTP/1.1 503"));
      ++busy;
    }
    loopclient::Close(s.fd);
  }
  EXPECT_GE(busy, 100u - 16u);
  // No thread per connection: the accepting and polling threads were
  // there before, and the page's request had one handler thread.
  EXPECT_LE(mostThreads, threads + 1);
}

// Connections slow in their body are pushed out as those slow in their
// head are: the page's request is answered while they fill the table, and
// none of them reaches the handler.
TEST_P(LocalHTTP, SlowBodiesKeepNoRequestOut) {
  open({.MaxConnections = 16});
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
  struct Slow {
    int fd;
    bool closed = false;
    std::string got;
  };
  std::vector<Slow> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back({dial(port)});
    EXPECT_TRUE(loopclient::SendAll(slow.back().fd, head));
  }
  bool pageAnswered = false;
  // One byte of each body every 100 ms, for at most 10 s: the least rate
  // ends the last of them after a second or two.
  for (int round = 0; round < 100; ++round) {
    bool open = false;
    for (Slow& s : slow) {
      if (s.closed) continue;
      char buf[64];
      long got = loopclient::RecvNow(s.fd, buf, sizeof buf);
      if (got > 0) s.got.append(buf, static_cast<size_t>(got));
      if (got == 0 || !loopclient::SendAll(s.fd, "x")) s.closed = true;
      open = open || !s.closed;
    }
    if (round == 3) pageAnswered = roundTrip(port, get("/page")).starts_with("HTTP/1.1 200");
    if (!open && round > 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(pageAnswered);
  size_t busy = 0;
  for (const Slow& s : slow) {
    EXPECT_TRUE(s.closed);
    if (!s.got.empty()) {
      EXPECT_THAT(s.got, ::testing::AnyOf(StartsWith("HTTP/1.1 503"), StartsWith("HTTP/1.1 408")));
    }
    busy += s.got.starts_with("HTTP/1.1 503");
    loopclient::Close(s.fd);
  }
  EXPECT_GE(busy, 100u - 16u);
  EXPECT_EQ(ran.load(), 1);  // the page
}

TEST_P(LocalHTTP, AClientThatReconnectsAtOnceKeepsNoRequestOut) {
  open();
  size_t threads = threadCount();
  // 400 connections that send one byte of a head, each dialled again as
  // soon as the server closes it, so the table churns all the while.
  std::atomic<bool> stop{false};
  std::atomic<size_t> redials{0};
  std::thread hostile([&] {
    std::vector<int> held;
    for (int i = 0; i < 400; ++i) held.push_back(dial(port));
    while (!stop.load()) {
      for (int& fd : held) {
        char c;
        if (loopclient::RecvNow(fd, &c, 1) == 0 || !loopclient::SendAll(fd, "G")) {
          loopclient::Close(fd);
          fd = dial(port);
          ++redials;
        }
      }
    }
    for (int fd : held) loopclient::Close(fd);
  });
  // Ask only once the churn has begun; on a loaded machine the hostile
  // thread may still be dialling when the first answers come back.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (redials.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    std::string got = roundTrip(port, get("/page"));
    answered += got.starts_with("HTTP/1.1 200");
    if (!got.starts_with("HTTP/1.1 200")) ADD_FAILURE() << "got [" << got.substr(0, 60) << "]";
    EXPECT_LE(threadCount(), threads + 2);  // the hostile thread and a handler
  }
  stop = true;
  hostile.join();
  EXPECT_EQ(answered, 10);
  EXPECT_GT(redials.load(), 0u);
}

TEST_P(LocalHTTP, IdleConnectionsMakeRoomForANewOne) {
  open({.MaxConnections = 4});
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(dial(port));
    // A few ms apart, so that which came first is plain whichever thread
    // accepts them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
  // The oldest ones were answered "busy" and closed to make room.
  for (int i = 0; i < 4; ++i) EXPECT_THAT(readToEnd(idle[i]), StartsWith("HTTP/1.1 503"));
  for (int fd : idle) loopclient::Close(fd);
}

TEST_P(LocalHTTP, ALongHandlerHoldsNoOtherRequestAndCloseWaitsForIt) {
  open({.MaxConnections = 4});
  std::string slow;
  std::thread waiter([&] { slow = roundTrip(port, get("/wait")); });
  waiting.wait();
  // A handler that runs keeps its connection, however full the table.
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(dial(port));
  EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
  std::thread closer([&] { srv_->Close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.count_down();
  closer.join();
  waiter.join();
  EXPECT_THAT(slow, StartsWith("HTTP/1.1 200"));
  for (int fd : idle) loopclient::Close(fd);
}

// A head of exactly MaxHead bytes runs, one byte more does not, however
// its bytes are split into lines.
TEST_P(LocalHTTP, TheHeadLimitIsWhatItSays) {
  open();
  auto headOf = [](size_t size, size_t lines) {
    std::string h = "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (size_t i = 0; i < lines; ++i) h += "a:b\r\n";
    return h + "X: " + std::string(size - h.size() - 7, 'x') + "\r\n\r\n";
  };
  for (size_t lines : {size_t{0}, size_t{1500}}) {
    SCOPED_TRACE(lines);
    EXPECT_THAT(roundTrip(port, headOf(8192, lines)), StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(roundTrip(port, headOf(8193, lines)), StartsWith("HTTP/1.1 431"));
  }
  EXPECT_THAT(roundTrip(port, "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n"),
              StartsWith("HTTP/1.1 414"));
}

// A head that is not well formed gets one short 400, its own, and runs
// nothing: a NUL no longer cuts a path or a value short.
TEST_P(LocalHTTP, ABadHeadGetsOneBadRequestAnswer) {
  open();
  const std::string rows[] = {
      "GET /page%00.html HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /page\0.html HTTP/1.1\r\nHost: x\r\n\r\n"s,
      "GET /page HTTP/1.1\r\nHost: x\0y\r\n\r\n"s,
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5x\r\n\r\nhello",
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string got = roundTrip(port, row);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 400"));
    // One answer with one set of headers.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
    EXPECT_EQ(got.find("Content-Length:"), got.rfind("Content-Length:")) << got;
  }
  EXPECT_EQ(ran.load(), 0);
}

// The screen answers a head at once; the body that follows it is never
// read, however long it is said to be.
TEST_P(LocalHTTP, AScreenedHeadIsAnsweredWithoutItsBody) {
  std::atomic<int> screened{0};
  open({}, [&](const Request& head, Response& refusal) {
    ++screened;
    if (head.Path == "/page") return true;
    refusal.Status = 404;
    refusal.SetContent("not found\n", "text/plain");
    return false;
  });
  int fd = dial(port);
  ASSERT_TRUE(loopclient::SendAll(fd,
                                  "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                  "15000000000\r\n\r\n"));
  // The answer comes before any of the body, and the body has nowhere to go
  // but the socket's buffers: sending 64 MiB of it fails.
  char buf[64] = {};
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < 12 && std::chrono::steady_clock::now() < until) {
    long n = loopclient::RecvNow(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(got, StartsWith("HTTP/1.1 404"));
  bool allSent = true;
  for (int i = 0; i < 1024 && allSent; ++i)
    allSent = loopclient::SendAll(fd, std::string(65536, 'b'));
  EXPECT_FALSE(allSent);
  loopclient::Close(fd);
  EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(screened.load(), 2);
  EXPECT_EQ(ran.load(), 1);  // the page; never the echo
}

// With every place taken by a request being answered, a new connection
// gets a short 503, not a silent close.
TEST_P(LocalHTTP, PastTheTableANewConnectionIsToldItIsBusy) {
  open({.MaxConnections = 1});
  std::string slow;
  std::thread waiter([&] { slow = roundTrip(port, get("/wait")); });
  waiting.wait();
  std::string busy = roundTrip(port, get("/page"));
  EXPECT_THAT(busy, StartsWith("HTTP/1.1 503"));
  EXPECT_THAT(busy, HasSubstr("Retry-After: 1\r\n"));
  release.count_down();
  waiter.join();
  EXPECT_THAT(slow, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(roundTrip(port, get("/page")), StartsWith("HTTP/1.1 200"));
}

// A client that sends its whole request and ends its sending side at once
// either gets the answer or had nothing done for it; never the one
// without the other.
TEST_P(LocalHTTP, AHalfClosedRequestIsAnsweredOrNotActedOn) {
  open();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const int before = ran.load();
    int fd = dial(port);
    ASSERT_TRUE(loopclient::SendAll(
        fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
    loopclient::ShutdownWrite(fd);
    std::string got = readToEnd(fd);
    loopclient::Close(fd);
    EXPECT_THAT(roundTrip(port, get("/nothing")), StartsWith("HTTP/1.1 404"));
    const int acted = ran.load() - before - 1;  // less the 404
    if (got.empty()) {
      EXPECT_EQ(acted, 0);
    } else {
      EXPECT_THAT(got, StartsWith("HTTP/1.1 200"));
      EXPECT_EQ(acted, 1);
    }
  }
}

}  // namespace
}  // namespace qv::localhttp
