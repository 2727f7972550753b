// The loopback API's request handling over any bytes, as any local process
// can send them: one connection carries the input, with "{T}" replaced by
// the run's path prefix and "{H}" by the server's own address, so that the
// checks before routing (Host, Origin, token) and the routes themselves are
// both reached. Properties: every answer is an HTTP/1.1 status line with a
// three-digit status, of bounded size (the largest page file and its
// headers); no answer is a 2xx without the run's prefix in the request;
// and the server answers its own page's status request after any input.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "testing/appfakes/harness.h"
#include "testing/loopclient/loopclient.h"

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
  constexpr size_t kMaxAnswer = 8u << 20;
  const int fd = qv::loopclient::Dial(port);
  if (fd < 0) return "";
  (void)qv::loopclient::SendAll(fd, request);  // the server closed on a bad request: fine
  if (halfClose) qv::loopclient::ShutdownWrite(fd);
  std::string reply =
      qv::loopclient::ReadToEnd(fd, std::chrono::milliseconds(quietMS), nullptr, kMaxAnswer);
  qv::fuzz::Check(reply.size() <= kMaxAnswer, "an answer is of bounded size");
  qv::loopclient::Close(fd);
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
