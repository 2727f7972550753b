// The page's status polls while another local process, which does not know
// the token, hammers the loopback API: how many polls are answered within
// 2 s, and how long they take.
//
//   loopback_churn_bench [--rate N] [--seconds S]          churn (default 5000/s, 20 s)
//   ... [--loaders K]                                      the churn from K processes (default 4)
//   loopback_churn_bench --burst [--seconds S]             2,000 slow connections every 8 s
//   loopback_churn_bench --slow-body LENGTH [--conns K]    K (140) bodies a byte a second
//   ... --setup                                            the setup page's server instead
//   ... --url http://127.0.0.1:<port>/<token>/             against another program's server
//   loopback_churn_bench --idle S [--pid P]                wake-ups of an idle server
//
// Without --url the server is a service of fakes in this process; the load
// runs in child processes of its own either way (this program again, with
// --load; four for the churn, each a quarter of the rate), which get the
// port and never the token. The churn opens
// connections at the rate given, two in three sending one byte of a head,
// or a whole request without the token, and holding the connection until
// the server closes it, the rest doing one of: send a request without the
// token and read the answer; close at once;
// send part of a head and close 50 ms later; send nothing and close 200 ms
// later. A burst opens
// 2,000 connections at once that send one byte of a head every 500 ms
// until the server closes them. With --slow-body a process of the same
// user, which knows the token, keeps K connections open, each sending a
// settings POST's head that says LENGTH bytes of body (1000000000, say,
// or 4000: within the route's limit) and then one byte of it a second,
// dialled again as soon as the server ends one. Meanwhile ten pollers ask
// for the status as the page does, each on a new connection, one after
// the other, and a poll counts as answered when the whole 200 answer came
// within 2 s. With --setup the server is the setup page's (in this
// process), the polls ask for its page and the slow bodies go to a page
// call.
//
// With --idle nothing connects: the threads of this process (its server's
// gate and the HTTP library's thread) or of process P (the Windows program
// under Wine, say) are counted for their context switches over S seconds,
// each one a wake-up.
//
// Goals: at least 99% of the polls answered within 2 s, on Linux and under
// Wine (start the Windows program with -headless and hand its address in),
// under the churn and with 140 slow bodies open alike; an idle server
// wakes no thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "companion/cmd/quorvane-companion/pages.h"
#include "companion/internal/app/app.h"
#include "companion/internal/config/config.h"
#include "companion/internal/config/store.h"
#include "testing/appfakes/appfakes.h"

extern char** environ;

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// ---- The load (the child process) ----

struct Conn {
  int fd;
  // 0 request, 1 close, 2 part of a head, 3 nothing, 5 one byte, then held
  // until the server closes it, 6 a request, then held the same; 4 a
  // burst's slow one.
  int kind;
  Clock::time_point next;
  size_t sent = 0;
};

// K connections that each send `head` and then a byte a second, each
// dialled again once the server ends it; what the server answered them.
int slowBodies(int port, const std::string& head, int conns, int seconds) {
  signal(SIGPIPE, SIG_IGN);
  struct Slow {
    int fd = -1;
    size_t sent = 0;
    Clock::time_point next;
    std::string got;
  };
  std::vector<Slow> open(static_cast<size_t>(conns));
  std::map<std::string, long> answers;  // by status line, "" for a close without one
  long opened = 0, refused = 0;
  const Clock::time_point start = Clock::now(), end = start + std::chrono::seconds(seconds);
  char buf[4096];
  while (Clock::now() < end) {
    const Clock::time_point now = Clock::now();
    for (Slow& c : open) {
      if (c.fd < 0) {
        c = Slow{.fd = dial(port), .next = now};
        ++opened;
        if (c.fd < 0) {
          ++refused;
          continue;
        }
      }
      ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) c.got.append(buf, static_cast<size_t>(got));
      const bool ended =
          got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
      if (!ended && now >= c.next) {
        if (c.sent == 0) {
          ssize_t n = ::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
          if (n == static_cast<ssize_t>(head.size())) c.sent = head.size();
          c.next = now + std::chrono::seconds(1);
        } else if (::send(c.fd, " ", 1, MSG_NOSIGNAL) == 1) {
          c.next = now + std::chrono::seconds(1);
        }
      }
      if (ended) {
        ++answers[c.got.substr(0, c.got.find("\r\n"))];
        ::close(c.fd);
        c.fd = -1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const Slow& c : open) {
    if (c.fd >= 0) ::close(c.fd);
  }
  std::fprintf(stderr, "load: %ld slow-body connections in %d s, %ld could not connect\n", opened,
               seconds, refused);
  for (const auto& [status, n] : answers) {
    std::fprintf(stderr, "  ended with %s: %ld\n", status.empty() ? "no answer" : status.c_str(),
                 n);
  }
  return 0;
}

int load(int port, int rate, int seconds, bool burst) {
  signal(SIGPIPE, SIG_IGN);
  const std::string request =
      "GET /not-the-token/api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\n\r\n";
  const std::string slowHead = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n\r\n";
  std::vector<Conn> open;
  const Clock::time_point start = Clock::now(), end = start + std::chrono::seconds(seconds);
  long opened = 0, refused = 0;
  std::map<int, long> whyRefused;  // by errno
  Clock::time_point nextBurst = start;
  char buf[4096];
  while (Clock::now() < end) {
    const Clock::time_point now = Clock::now();
    std::vector<int> fresh;
    if (burst) {
      if (now >= nextBurst) {
        for (int i = 0; i < 2000; ++i) fresh.push_back(4);
        nextBurst += std::chrono::seconds(8);
      }
    } else {
      const long due = static_cast<long>(std::chrono::duration<double>(now - start).count() * rate);
      // Every other connection holds its place until the server ends it.
      static constexpr int kMix[] = {0, 5, 6, 1, 5, 6, 2, 5, 6, 3, 5, 6};
      while (opened + static_cast<long>(fresh.size()) < due) {
        fresh.push_back(kMix[static_cast<size_t>(opened + fresh.size()) % std::size(kMix)]);
      }
    }
    for (int kind : fresh) {
      ++opened;
      int fd = dial(port);
      if (fd < 0) {
        ++refused;
        ++whyRefused[errno];
        continue;
      }
      Conn c{.fd = fd, .kind = kind, .next = now};
      if (kind == 1) {
        ::close(fd);
        continue;
      }
      if (kind == 2) c.next = now + std::chrono::milliseconds(50);
      if (kind == 3) c.next = now + std::chrono::milliseconds(200);
      open.push_back(c);
    }
    std::vector<Conn> kept;
    kept.reserve(open.size());
    for (Conn& c : open) {
      bool done = false;
      // Whatever the server sends is read and dropped; its end closes ours.
      ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        done = true;
      } else if (c.kind == 0 && c.sent == 0) {
        ssize_t n = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n > 0) c.sent = static_cast<size_t>(n);
      } else if (c.kind == 2 && c.sent == 0) {
        if (::send(c.fd, "GET /x HT", 9, MSG_NOSIGNAL) > 0) c.sent = 9;
      } else if (c.kind == 6 && c.sent == 0) {
        ssize_t n = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n > 0) c.sent = static_cast<size_t>(n);
      } else if (c.kind == 5 && c.sent == 0) {
        if (::send(c.fd, "G", 1, MSG_NOSIGNAL) > 0) c.sent = 1;
      }
      if (!done && (c.kind == 2 || c.kind == 3) && now >= c.next) done = true;
      if (!done && c.kind == 4 && now >= c.next && c.sent < slowHead.size()) {
        if (::send(c.fd, slowHead.data() + c.sent, 1, MSG_NOSIGNAL) > 0) ++c.sent;
        c.next = now + std::chrono::milliseconds(500);
      }
      if (done || now - c.next > std::chrono::seconds(30)) {
        ::close(c.fd);
      } else {
        kept.push_back(c);
      }
    }
    open.swap(kept);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (const Conn& c : open) ::close(c.fd);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "load: %ld connections in %.1f s (%.0f/s), %ld could not connect\n", opened,
               secs, opened / secs, refused);
  for (const auto& [err, n] : whyRefused)
    std::fprintf(stderr, "  %s: %ld\n", std::strerror(err), n);
  return 0;
}

// ---- The page's polls ----

struct Poll {
  bool answered = false;
  double ms = 0;
  // When not answered: "busy" (a 503), "late" (nothing whole within 2 s),
  // "closed" (closed without an answer) or "other".
  std::string why;
};

Poll poll(int port, const std::string& request) {
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point until = t0 + std::chrono::seconds(2);
  Poll p;
  int fd = dial(port);
  if (fd < 0) return p;
  size_t sent = 0;
  std::string got;
  bool closed = false;
  char buf[65536];
  while (Clock::now() < until && !closed) {
    pollfd pf{.fd = fd, .events = static_cast<short>(sent < request.size() ? POLLOUT : POLLIN)};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (::poll(&pf, 1, std::max(left, 1)) <= 0) continue;
    if (sent < request.size()) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN) break;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) closed = true;
    if (n < 0 && errno != EAGAIN) break;
  }
  ::close(fd);
  p.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Whole: a 200 whose body is all there (the server closes after it).
  p.answered =
      closed && got.starts_with("HTTP/1.1 200") &&
      (got.find("\"ok\":true") != std::string::npos || got.find("<html") != std::string::npos);
  if (!p.answered) {
    p.why = got.starts_with("HTTP/1.1 503") ? "busy"
            : !closed                       ? "late"
            : got.empty()                   ? "closed"
                                            : "other";
  }
  return p;
}

// ---- Idle ----

// Context switches (voluntary and not) of each thread of `pid` so far, by
// thread id.
std::vector<std::pair<std::string, long>> switchesOf(const std::string& pid) {
  std::vector<std::pair<std::string, long>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream in(e.path() / "status");
    std::string line, name;
    long n = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) {
        n += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
    out.emplace_back(e.path().filename().string() + " " + name, n);
  }
  return out;
}

int idle(const std::string& pid, int seconds) {
  const auto before = switchesOf(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = switchesOf(pid);
  long total = 0;
  for (const auto& [thread, n] : after) {
    long was = 0;
    for (const auto& [t, m] : before) {
      if (t == thread) was = m;
    }
    // The main thread of this process sleeps here: it is not the server's.
    if (pid == "self" && thread.starts_with(std::to_string(::getpid()) + " ")) continue;
    std::printf("  thread %-28s %6ld wake-ups\n", thread.c_str(), n - was);
    total += n - was;
  }
  std::printf("idle for %d s: %ld wake-ups, %.2f a second\n", seconds, total,
              static_cast<double>(total) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 5000, seconds = 20, loadPort = 0, idleSeconds = 0, loadProcesses = 4, conns = 140;
  bool burst = false, setup = false;
  std::string url, pid = "self", slowBody, slowHead;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc)
      rate = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (a == "--burst")
      burst = true;
    else if (a == "--url" && i + 1 < argc)
      url = argv[++i];
    else if (a == "--load" && i + 1 < argc)
      loadPort = std::atoi(argv[++i]);
    else if (a == "--idle" && i + 1 < argc)
      idleSeconds = std::atoi(argv[++i]);
    else if (a == "--pid" && i + 1 < argc)
      pid = argv[++i];
    else if (a == "--loaders" && i + 1 < argc)
      loadProcesses = std::atoi(argv[++i]);
    else if (a == "--slow-body" && i + 1 < argc)
      slowBody = argv[++i];
    else if (a == "--conns" && i + 1 < argc)
      conns = std::atoi(argv[++i]);
    else if (a == "--setup")
      setup = true;
    else if (a == "--head" && i + 1 < argc)
      slowHead = argv[++i];
  }
  if (loadPort != 0 && !slowHead.empty()) return slowBodies(loadPort, slowHead, conns, seconds);
  if (loadPort != 0) return load(loadPort, rate, seconds, burst);
  if (idleSeconds > 0 && pid != "self") return idle(pid, idleSeconds);

  std::unique_ptr<app::App> svc;
  std::unique_ptr<app::UI> ui;
  std::unique_ptr<install::PageServer> pages;
  appfakes::Fakes fakes;
  std::string root;
  if (setup && url.empty()) {
    // The setup page's server, answering from the page tree as the setup
    // window's does.
    auto served =
        cmd::ServeSetupPages([files = cmd::SetupPageFiles()](const install::PageRequest& req) {
          install::PageAnswer res;
          std::optional<install::PageFile> f = files(std::string_view(req.Path).substr(1));
          if (!f) {
            res.Status = 404;
            res.SetContent("not found\n", "text/plain; charset=utf-8");
          } else {
            res.SetContent(std::string(f->Content), f->ContentType);
          }
          return res;
        });
    if (!served) return std::fprintf(stderr, "%s\n", served.error().Message().c_str()), 1;
    pages = std::move(*served);
    url = "http://" + pages->Address() + "/";
  }
  if (url.empty()) {
    char tmpl[] = "/tmp/qv-churn-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    paths::Dirs dirs = paths::DirsFor(root + "/home");
    for (const std::string& d : {dirs.Home, dirs.Queue, dirs.State, dirs.Logs, dirs.Update}) {
      std::filesystem::create_directories(d);
    }
    config::Config cfg = config::Default();
    (void)config::Save(dirs.ConfigFile(), cfg);
    app::Options o{.Dirs = dirs,
                   .Settings = std::make_shared<config::Store>(dirs.ConfigFile(), cfg)};
    o.Parts = fakes.Parts();
    o.Detect = [] { return std::vector<wow::Install>{}; };
    o.HostName = [] { return std::string("bench"); };
    auto made = app::App::New(std::move(o));
    if (!made) return std::fprintf(stderr, "%s\n", made.error().Message().c_str()), 1;
    svc = std::move(*made);
    auto served = svc->Serve();
    if (!served) return std::fprintf(stderr, "%s\n", served.error().Message().c_str()), 1;
    ui = std::move(*served);
    url = ui->URL;
  }
  if (idleSeconds > 0 && ui) {
    // The server settles first: its threads start and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int rc = idle(pid, idleSeconds);
    (void)ui->Close();
    (void)svc->Close();
    std::filesystem::remove_all(root);
    return rc;
  }
  // http://127.0.0.1:<port>/<token>/
  const std::string hostPort = url.substr(7, url.find('/', 7) - 7);
  const int port = std::atoi(hostPort.substr(hostPort.find(':') + 1).c_str());
  const std::string prefix = url.substr(7 + hostPort.size());
  const std::string request = "GET " + prefix + (setup ? "install.html" : "api/status") +
                              " HTTP/1.1\r\nHost: " + hostPort +
                              "\r\nSec-Fetch-Site: same-origin\r\nConnection: close\r\n\r\n";
  if (!slowBody.empty()) {
    slowHead = "POST " + prefix + (setup ? "t0k3n/call/qvSetupRun" : "api/settings") +
               " HTTP/1.1\r\nHost: " + hostPort +
               "\r\nContent-Type: application/json\r\nContent-Length: " + slowBody + "\r\n\r\n";
  }

  // The churn comes from several processes, each with its share of the
  // rate: one alone falls behind once the server's listen queue is full
  // (each dial then takes the kernel a long while), and would offer less
  // than the rate asked for just when the server is slow.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int loaders = burst || !slowHead.empty() ? 1 : std::max(1, loadProcesses);
  std::vector<pid_t> children;
  for (int k = 0; k < loaders; ++k) {
    const int share = rate / loaders + (k < rate % loaders ? 1 : 0);
    std::vector<std::string> args = {self,
                                     "--load",
                                     std::to_string(port),
                                     "--rate",
                                     std::to_string(share),
                                     "--seconds",
                                     std::to_string(seconds)};
    if (burst) args.push_back("--burst");
    if (!slowHead.empty()) {
      for (std::string a :
           {std::string("--head"), slowHead, std::string("--conns"), std::to_string(conns)}) {
        args.push_back(std::move(a));
      }
    }
    std::vector<char*> argvLoad;
    for (std::string& a : args) argvLoad.push_back(a.data());
    argvLoad.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argvLoad.data(), environ) != 0) {
      std::fprintf(stderr, "could not start the load\n");
      return 1;
    }
    children.push_back(child);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the load gets going

  std::atomic<bool> stop{false};
  std::vector<std::vector<Poll>> polls(10);
  std::vector<std::thread> pollers;
  for (size_t i = 0; i < polls.size(); ++i) {
    pollers.emplace_back([&, i] {
      while (!stop.load()) {
        polls[i].push_back(poll(port, request));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  for (pid_t child : children) {
    int status = 0;
    (void)waitpid(child, &status, 0);
  }
  stop = true;
  for (std::thread& t : pollers) t.join();

  std::vector<double> ms;
  size_t answered = 0;
  std::map<std::string, size_t> why;
  for (const auto& list : polls) {
    for (const Poll& p : list) {
      ms.push_back(p.ms);
      answered += p.answered;
      if (!p.answered) ++why[p.why];
    }
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double q) {
    return ms.empty() ? 0.0 : ms[static_cast<size_t>(q * (ms.size() - 1))];
  };
  std::printf(
      "%s: %zu status polls, %zu answered within 2 s (%.2f%%), p50 %.1f ms, p99 %.1f ms, "
      "max %.1f ms\n",
      !slowHead.empty() ? (std::to_string(conns) + " slow bodies of Content-Length " + slowBody +
                           (setup ? " (the setup page's server)" : ""))
                              .c_str()
      : burst ? "bursts of 2,000 slow connections every 8 s"
              : ("churn of " + std::to_string(rate) + " connections/s").c_str(),
      ms.size(), answered, ms.empty() ? 0.0 : 100.0 * answered / ms.size(), pct(0.5), pct(0.99),
      ms.empty() ? 0.0 : ms.back());
  for (const auto& [kind, n] : why) std::printf("  not answered, %s: %zu\n", kind.c_str(), n);
  if (ui) (void)ui->Close();
  if (svc) (void)svc->Close();
  if (!root.empty()) std::filesystem::remove_all(root);
  return 0;
}
