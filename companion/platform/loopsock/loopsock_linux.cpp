// Loopback sockets on Linux: BSD sockets, accept4 and poll.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "companion/platform/loopsock/loopsock.h"

namespace qv::platform {

base::Result<Listener> ListenLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return base::Fail(base::Error::New(why));
  }
  return Listener{.Handle = fd, .Port = ntohs(sa.sin_port)};
}

bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout) {
  pollfd p{.fd = static_cast<int>(s), .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

Accepted Accept(SocketHandle listener) {
  Accepted a;
  socklen_t len = sizeof a.Peer;
  int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(a.Peer), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    a.OutOfHandles = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return a;
  }
  a.Handle = fd;
  a.PeerLen = len;
  return a;
}

size_t Peek(SocketHandle s, char* buf, size_t n) {
  ssize_t got = ::recv(static_cast<int>(s), buf, n, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void ShutDown(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

bool ShutDownWakesReaders() { return true; }

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

}  // namespace qv::platform
