/*
 * Opens TCP connections to the local machine and moves bytes over them, on Windows and POSIX
 * alike. Each platform supplies the same small helpers, and the public functions are written once
 * on top of them. The int from Dial is passed to the send and read calls and has to be released
 * with Close. ShutdownWrite ends just the sending side, so a reply can still be read after it.
 */
#include "testing/loopclient/loopclient.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qv::loopclient {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
constexpr int kShutWrite = SD_SEND;
Socket sock(int fd) { return static_cast<Socket>(fd); }
void closeSocket(Socket s) { ::closesocket(s); }
int pollOne(Socket s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms);
}
long recvNow(Socket s, char* buf, size_t size) {
  u_long avail = 0;
  if (::ioctlsocket(s, FIONREAD, &avail) != 0) return -1;
  // No bytes waiting but a readable socket means the peer has closed, and recv then returns 0
  // without blocking.
  if (avail == 0 && pollOne(s, 0) <= 0) return -1;
  return ::recv(s, buf, static_cast<int>(size), 0);
}
bool started() {
  // The static makes WSAStartup run once, on the first Dial, and keeps its result.
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
#else
using Socket = int;
// Without this flag, sending to a closed peer raises SIGPIPE, which by default ends the process.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
Socket sock(int fd) { return fd; }
void closeSocket(Socket s) { ::close(s); }
int pollOne(Socket s, int ms) {
  pollfd p{.fd = s, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, ms);
}
long recvNow(Socket s, char* buf, size_t size) { return ::recv(s, buf, size, MSG_DONTWAIT); }
bool started() { return true; }
#endif

}  // namespace

int Dial(int port) {
  if (!started()) return -1;
#ifdef _WIN32
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
#else
  Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
#endif
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    closeSocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take part of the data, so the loop drops what was sent and goes on.
    auto n = ::send(sock(fd), bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The quiet time applies to each wait, not to the whole read. The cap is checked before a read, so
// the result can exceed it by up to 65536 bytes.
std::string ReadToEnd(int fd, std::chrono::milliseconds quiet, bool* closed, size_t cap) {
  std::string out;
  char buf[65536];
  if (closed) *closed = false;
  while (out.size() <= cap) {
    if (pollOne(sock(fd), static_cast<int>(quiet.count())) <= 0) return out;
    auto n = ::recv(sock(fd), buf, static_cast<int>(sizeof buf), 0);
    if (n <= 0) {
      // Set on a receive error too, not just on an orderly close.
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Returns 0 when the peer has closed, and -1 for both an error and nothing to read yet.
long RecvNow(int fd, char* buf, size_t size) {
  long n = static_cast<long>(recvNow(sock(fd), buf, size));
  return n < 0 ? -1 : n;
}

void ShutdownWrite(int fd) { ::shutdown(sock(fd), kShutWrite); }

void Close(int fd) { closeSocket(sock(fd)); }

}  // namespace qv::loopclient
