// A loopback listener, an accepted socket, its peeked bytes and its end.
#include "companion/platform/loopsock/loopsock.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// The test's side of the connection: a plain blocking client socket.
class Client {
 public:
  Client() {
#ifdef _WIN32
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~Client() {
#ifdef _WIN32
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    if (started_) WSACleanup();
#else
    if (s_ >= 0) ::close(s_);
#endif
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connect(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  // What send and recv return.
  int Send(const std::string& data) {
    return static_cast<int>(::send(s_, data.data(), static_cast<int>(data.size()), 0));
  }
  int Recv(char* buf, int n) { return static_cast<int>(::recv(s_, buf, n, 0)); }

 private:
#ifdef _WIN32
  bool started_ = false;
  SOCKET s_ = INVALID_SOCKET;
#else
  int s_ = -1;
#endif
};

TEST(Loopsock, AcceptsPeeksAndShutsDown) {
  auto l = ListenLoopback();
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_GT(l->Port, 0);
  EXPECT_FALSE(WaitReadable(l->Handle, 10ms));  // nobody has connected
  EXPECT_EQ(Accept(l->Handle).Handle, kNoSocket);

  Client c;
  ASSERT_TRUE(c.Connect(l->Port));
  ASSERT_TRUE(WaitReadable(l->Handle, 5000ms));
  Accepted a = Accept(l->Handle);
  ASSERT_NE(a.Handle, kNoSocket);
  EXPECT_FALSE(a.OutOfHandles);
  EXPECT_EQ(a.PeerLen, sizeof(sockaddr_in));
  sockaddr_in peer{};
  std::memcpy(&peer, a.Peer, sizeof peer);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);

  char buf[16];
  EXPECT_EQ(Peek(a.Handle, buf, sizeof buf), 0u);  // nothing yet, and no wait
  ASSERT_EQ(c.Send("GET /"), 5);
  ASSERT_TRUE(WaitReadable(a.Handle, 5000ms));
  ASSERT_EQ(Peek(a.Handle, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "GET /");
  EXPECT_EQ(Peek(a.Handle, buf, sizeof buf), 5u);  // still there

  ShutDown(a.Handle);
  EXPECT_EQ(c.Recv(buf, sizeof buf), 0);  // the client sees the end
  CloseSocket(a.Handle);

  // A connection that sent nothing: whether a poller of our side learns of
  // its end is what the platform says.
  Client quiet;
  ASSERT_TRUE(quiet.Connect(l->Port));
  ASSERT_TRUE(WaitReadable(l->Handle, 5000ms));
  Accepted q = Accept(l->Handle);
  ASSERT_NE(q.Handle, kNoSocket);
  ShutDown(q.Handle);
  EXPECT_EQ(quiet.Recv(buf, sizeof buf), 0);
  EXPECT_EQ(WaitReadable(q.Handle, 300ms), ShutDownWakesReaders());
  CloseSocket(q.Handle);
  CloseSocket(l->Handle);
}

}  // namespace
}  // namespace qv::platform
