// Loopback sockets on Linux: BSD sockets, accept4, poll, and an eventfd
// as the waker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "companion/platform/loopsock/loopsock.h"

namespace qv::platform {

base::Result<Listener> ListenLoopback() {
  // Both flags are set as the socket is made, so a child started by another thread cannot inherit
  // it in between.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // Port 0 in `sa` lets the kernel choose at bind; getsockname then overwrites `sa` with the port
  // chosen. The first step to fail skips the rest.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // Taken before the close, which may change errno.
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return base::Fail(base::Error::New(why));
  }
  return Listener{.Handle = fd, .Port = ntohs(sa.sin_port)};
}

Accepted Accept(SocketHandle listener) {
  Accepted a;
  socklen_t len = sizeof a.Peer;
  // On Linux an accepted socket does not take over the listener's non-blocking mode, so the flags
  // are given again here.
  int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(a.Peer), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // Other failures, such as EAGAIN when no connection waits, leave this false beside kNoSocket.
    a.OutOfHandles = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return a;
  }
  a.Handle = fd;
  a.PeerLen = len;
  return a;
}

bool PeerOf(Accepted& a) {
  if (a.PeerLen > 0) return true;
  socklen_t len = sizeof a.Peer;
  if (::getpeername(static_cast<int>(a.Handle), reinterpret_cast<sockaddr*>(a.Peer), &len) != 0)
    return false;
  a.PeerLen = len;
  return true;
}

Peeked Peek(SocketHandle s, char* buf, size_t n) {
  ssize_t got = ::recv(static_cast<int>(s), buf, n, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return {.N = static_cast<size_t>(got)};
  // An interrupted call counts as nothing waiting, not as a failure. A recv of 0 falls through to
  // Closed, so `n` must be above 0 for the answer to mean anything.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {};
  return {.Closed = true};
}

long Unread(SocketHandle s) {
  int n = 0;
  return ::ioctl(static_cast<int>(s), FIONREAD, &n) == 0 ? n : -1;
}

size_t Discard(SocketHandle s, size_t n) {
  char buf[4096];
  size_t gone = 0;
  while (gone < n) {
    // For n = 5000 the first round asks for 4096 bytes and the second for 904, so bytes past `n`
    // stay unread.
    const size_t want = std::min(n - gone, sizeof buf);
    ssize_t got = ::recv(static_cast<int>(s), buf, want, MSG_DONTWAIT);
    if (got <= 0) break;
    gone += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) break;  // all that waited
  }
  return gone;
}

size_t SendNow(SocketHandle s, std::string_view bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would by
  // default end the process.
  ssize_t sent =
      ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent > 0 ? static_cast<size_t>(sent) : 0;
}

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

int AcceptThreads() { return 0; }

int Poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i] = {.fd = static_cast<int>(entries[i].Handle),
              .events = static_cast<short>(entries[i].Write ? POLLOUT : POLLIN),
              .revents = 0};
  }
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  int n = ::poll(fds.data(), fds.size(), ms);
  for (size_t i = 0; i < entries.size(); ++i) {
    // poll reports POLLERR, POLLHUP and POLLNVAL unasked, so a failed socket turns ready too. On a
    // timeout or an error every entry is set to false, clearing what an earlier call left.
    entries[i].Ready =
        n > 0 && (fds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n > 0 ? n : 0;
}

base::Result<std::unique_ptr<Waker>> Waker::Open() {
  // The eventfd holds a counter that is readable while above 0, and one read sets it back to 0.
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return base::Fail(base::Error::New(std::strerror(errno)));
  return std::unique_ptr<Waker>(new Waker(fd));
}

Waker::~Waker() { ::close(static_cast<int>(handle_)); }

void Waker::Wake() {
  // The exchange lets just one of several concurrent callers through to the write.
  if (woken_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

void Waker::Drain() {
  // Cleared first, so that a Wake from now on writes again; but the read
  // takes every write so far, a Wake's that came after the clearing too:
  // that one is written again.
  woken_.store(false);
  uint64_t count = 0;
  (void)!::read(static_cast<int>(handle_), &count, sizeof count);
  // If that Wake's own write lands after the read, the counter goes to 2 instead of 1, and the
  // next Drain still empties it with one read.
  if (woken_.load()) {
    uint64_t one = 1;
    (void)!::write(static_cast<int>(handle_), &one, sizeof one);
  }
}

}  // namespace qv::platform
