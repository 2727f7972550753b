// Loopback sockets on Windows: Winsock, WSAPoll, the listener set
// non-blocking with FIONBIO (an accepted socket takes the listener's
// properties, that mode among them; Winsock sockets are not inherited by
// child processes by default), and as the waker a UDP socket that sends
// to itself.
//
// Under Wine every socket call is a round trip to the Wine server (a
// recv is three), so each call saved per connection counts.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "companion/platform/loopsock/loopsock.h"

namespace qv::platform {

namespace {

void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

base::Error lastError() {
  return base::Error::New("socket error " + std::to_string(WSAGetLastError()));
}

// How often a wake is sent again while the socket refuses it, 10 ms apart
// at most.
constexpr int kWakeTries = 200;

void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

base::Result<Listener> ListenLoopback() {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    base::Error why = lastError();
    if (s != INVALID_SOCKET) ::closesocket(s);
    return base::Fail(why);
  }
  setNonBlocking(s);
  return Listener{.Handle = static_cast<SocketHandle>(s), .Port = ntohs(sa.sin_port)};
}

Accepted Accept(SocketHandle listener) {
  Accepted a;
  // Without the peer's address: asking for it with the connection costs
  // one more round trip under Wine, and most connections never need it.
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    int err = WSAGetLastError();
    a.OutOfHandles = err == WSAEMFILE || err == WSAENOBUFS;
    return a;
  }
  a.Handle = static_cast<SocketHandle>(s);
  return a;
}

bool PeerOf(Accepted& a) {
  if (a.PeerLen > 0) return true;
  int len = sizeof a.Peer;
  if (::getpeername(static_cast<SOCKET>(a.Handle), reinterpret_cast<sockaddr*>(a.Peer), &len) != 0)
    return false;
  a.PeerLen = static_cast<unsigned>(len);
  return true;
}

Peeked Peek(SocketHandle s, char* buf, size_t n) {
  int got = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(n), MSG_PEEK);
  if (got > 0) return {.N = static_cast<size_t>(got)};
  if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return {};
  return {.Closed = true};
}

long Unread(SocketHandle s) {
  u_long n = 0;
  return ::ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &n) == 0 ? static_cast<long>(n) : -1;
}

size_t Discard(SocketHandle s, size_t n) {
  char buf[4096];
  size_t gone = 0;
  while (gone < n) {
    const size_t want = std::min(n - gone, sizeof buf);
    int got = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(want), 0);
    if (got <= 0) break;
    gone += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) break;  // all that waited
  }
  return gone;
}

size_t SendNow(SocketHandle s, std::string_view bytes) {
  int sent = ::send(static_cast<SOCKET>(s), bytes.data(), static_cast<int>(bytes.size()), 0);
  return sent > 0 ? static_cast<size_t>(sent) : 0;
}

void CloseSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

int AcceptThreads() { return 2; }

int Poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = static_cast<SOCKET>(entries[i].Handle);
    fds[i].events = entries[i].Write ? POLLWRNORM : POLLRDNORM;
    fds[i].revents = 0;
  }
  const INT ms = timeout.count() < 0 ? -1 : static_cast<INT>(timeout.count());
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Ready =
        n > 0 && (fds[i].revents & (POLLRDNORM | POLLWRNORM | POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n > 0 ? n : 0;
}

base::Result<std::unique_ptr<Waker>> Waker::Open() {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    base::Error why = lastError();
    if (s != INVALID_SOCKET) ::closesocket(s);
    return base::Fail(why);
  }
  setNonBlocking(s);
  return std::unique_ptr<Waker>(new Waker(static_cast<SocketHandle>(s)));
}

Waker::~Waker() { ::closesocket(static_cast<SOCKET>(handle_)); }

void Waker::Wake() {
  if (woken_.exchange(true)) return;
  // Under Wine a send on the non-blocking socket is at times refused for a
  // moment (WSAEWOULDBLOCK) while other sockets keep the Wine server busy:
  // a wake lost so would leave the flag set with nothing to read, the wait
  // asleep for ever and every later Wake skipped. It goes out once the
  // socket takes it; should it never, the flag is cleared, so that the next
  // Wake sends again.
  const SOCKET s = static_cast<SOCKET>(handle_);
  const char one = 1;
  for (int tries = 0; tries < kWakeTries; ++tries) {
    if (::send(s, &one, 1, 0) == 1) return;
    if (WSAGetLastError() != WSAEWOULDBLOCK) break;
    WSAPOLLFD writable{.fd = s, .events = POLLWRNORM, .revents = 0};
    (void)WSAPoll(&writable, 1, 10);
  }
  woken_.store(false);
}

void Waker::Drain() {
  // Cleared first: a Wake from now on sends again and is seen by the next
  // wait. One datagram waits at a time, then, but for one sent between the
  // clearing and the read: that one keeps the waker readable, and the next
  // Drain takes it. So one read, not one more to learn that none is left.
  woken_.store(false);
  char buf[64];
  (void)::recv(static_cast<SOCKET>(handle_), buf, sizeof buf, 0);
}

}  // namespace qv::platform
