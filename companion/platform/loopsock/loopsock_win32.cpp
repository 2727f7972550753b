// Loopback sockets on Windows: Winsock, WSAPoll, and accepted sockets set
// non-blocking with FIONBIO (Winsock sockets are not inherited by default).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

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
    std::string why = "socket error " + std::to_string(WSAGetLastError());
    if (s != INVALID_SOCKET) ::closesocket(s);
    return base::Fail(base::Error::New(why));
  }
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return Listener{.Handle = static_cast<SocketHandle>(s), .Port = ntohs(sa.sin_port)};
}

bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
}

Accepted Accept(SocketHandle listener) {
  Accepted a;
  int len = sizeof a.Peer;
  SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(a.Peer), &len);
  if (s == INVALID_SOCKET) {
    int err = WSAGetLastError();
    a.OutOfHandles = err == WSAEMFILE || err == WSAENOBUFS;
    return a;
  }
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  a.Handle = static_cast<SocketHandle>(s);
  a.PeerLen = static_cast<unsigned>(len);
  return a;
}

size_t Peek(SocketHandle s, char* buf, size_t n) {
  int got = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(n), MSG_PEEK);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void ShutDown(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

// Winsock keeps no end to read after a shutdown of the receiving side: a
// poll sees the socket again only when its peer sends (which then fails
// with WSAESHUTDOWN) or closes.
bool ShutDownWakesReaders() { return false; }

void CloseSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

}  // namespace qv::platform
