// The loopback API's request handling over any bytes, as any local process
// can send them: one connection carries the input, with "{T}" replaced by
// the run's path prefix and "{H}" by the server's own address, so that the
// checks before routing (Host, Origin, token) and the routes themselves are
// both reached. Properties: every answer is an HTTP/1.1 status line with a
// three-digit status, of bounded size (the largest page file and its
// headers); no answer is a 2xx without the run's prefix in the request;
// and the server answers its own page's status request after any input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "testing/appfakes/harness.h"

namespace {

struct Served {
  qv::app::Harness h;
  std::unique_ptr<qv::app::UI> ui;
  std::string prefix;  // "/<token>"
  int port = 0;
};

Served& served() {
  static Served* s = [] {
    auto* s = new Served;
    s->h.detected = {qv::app::makeInstall(s->h.root, "a")};
    s->h.Start();
    auto ui = s->h.svc->Serve();
    qv::fuzz::Check(ui.has_value(), "the server starts");
    s->ui = std::move(*ui);
    const std::string& addr = s->ui->Addr;
    s->port = std::stoi(addr.substr(addr.rfind(':') + 1));
    const std::string& url = s->ui->URL;  // http://<addr>/<token>/
    s->prefix = url.substr(std::string("http://").size() + addr.size());
    s->prefix.pop_back();
    return s;
  }();
  return *s;
}

void replaceAll(std::string* s, std::string_view from, std::string_view to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

// Sends `request`, closes the sending side when `halfClose` (so that a
// request that never ends costs no wait) and reads the answer until the
// server closes, or `quiet` passes without a byte. Returns what came back.
std::string roundTrip(int port, const std::string& request, bool halfClose, int quietMS) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  qv::fuzz::Check(fd >= 0, "a socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return reply;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed on a bad request: fine
    sent += static_cast<size_t>(n);
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMS) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
    qv::fuzz::Check(reply.size() <= (8u << 20), "an answer is of bounded size");
  }
  ::close(fd);
  return reply;
}

// Each answer on the connection starts with a status line; only the first
// is checked (a pipelined second request may follow).
void checkAnswer(const std::string& reply, bool withPrefix) {
  if (reply.empty()) return;  // closed without an answer
  qv::fuzz::Check(reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 &&
                      std::isdigit(static_cast<unsigned char>(reply[9])) &&
                      std::isdigit(static_cast<unsigned char>(reply[10])) &&
                      std::isdigit(static_cast<unsigned char>(reply[11])),
                  "an answer starts with a status line");
  if (!withPrefix) {
    qv::fuzz::Check(reply[9] != '2', "nothing succeeds without the run's prefix");
  }
}

}  // namespace

// How often the page's own status request checks that the server answers
// (QV_FUZZ_STATUS_EVERY, default every 64th input).
const int kStatusEvery = std::getenv("QV_FUZZ_STATUS_EVERY")
                             ? std::max(1, std::atoi(std::getenv("QV_FUZZ_STATUS_EVERY")))
                             : 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Served& s = served();
  std::string request(reinterpret_cast<const char*>(data), size);
  const bool withPrefix = request.find("{T}") != std::string::npos;
  replaceAll(&request, "{T}", s.prefix);
  replaceAll(&request, "{H}", "127.0.0.1:" + std::to_string(s.port));
  // A whole request is answered within milliseconds; an unfinished one waits
  // for the server's deadline, which the status check below covers.
  checkAnswer(roundTrip(s.port, request, true, 300), withPrefix);

  static int runs = 0;
  if (++runs % kStatusEvery == 0) {
    const std::string status = "GET " + s.prefix +
                               "/api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                               "\r\nConnection: close\r\n\r\n";
    // Sent as the page sends it: a whole request, the connection left open.
    const std::string reply = roundTrip(s.port, status, false, 2000);
    if (!reply.starts_with("HTTP/1.1 200")) {
      std::fprintf(stderr, "fuzz: the status request answered: %.200s\n", reply.c_str());
    }
    qv::fuzz::Check(reply.starts_with("HTTP/1.1 200"), "the page's status request still answers");
  }
  return 0;
}
