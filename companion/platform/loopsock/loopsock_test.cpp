// A loopback listener, an accepted socket, its peeked bytes and its end,
// and the waker that ends a poll.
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
#include <thread>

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
  void ShutdownSend() {
#ifdef _WIN32
    ::shutdown(s_, SD_SEND);
#else
    ::shutdown(s_, SHUT_WR);
#endif
  }

 private:
#ifdef _WIN32
  bool started_ = false;
  SOCKET s_ = INVALID_SOCKET;
#else
  int s_ = -1;
#endif
};

// Whether the socket turns ready within `ms`.
bool readyWithin(SocketHandle s, int ms) {
  PollEntry e{s};
  return Poll(std::span(&e, 1), std::chrono::milliseconds(ms)) == 1 && e.Ready;
}

TEST(Loopsock, AcceptsPeeksDiscardsAndAnswers) {
  auto l = ListenLoopback();
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_GT(l->Port, 0);
  EXPECT_FALSE(readyWithin(l->Handle, 10));  // nobody has connected
  EXPECT_EQ(Accept(l->Handle).Handle, kNoSocket);

  Client c;
  ASSERT_TRUE(c.Connect(l->Port));
  ASSERT_TRUE(readyWithin(l->Handle, 5000));
  Accepted a = Accept(l->Handle);
  ASSERT_NE(a.Handle, kNoSocket);
  EXPECT_FALSE(a.OutOfHandles);
  ASSERT_TRUE(PeerOf(a));
  EXPECT_EQ(a.PeerLen, sizeof(sockaddr_in));
  sockaddr_in peer{};
  std::memcpy(&peer, a.Peer, sizeof peer);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);

  char buf[16];
  Peeked p = Peek(a.Handle, buf, sizeof buf);  // nothing yet, and no wait
  EXPECT_EQ(p.N, 0u);
  EXPECT_FALSE(p.Closed);
  ASSERT_EQ(c.Send("GET /x"), 6);
  ASSERT_TRUE(readyWithin(a.Handle, 5000));
  p = Peek(a.Handle, buf, sizeof buf);
  ASSERT_EQ(p.N, 6u);
  EXPECT_EQ(std::string(buf, 6), "GET /x");
  EXPECT_EQ(Peek(a.Handle, buf, sizeof buf).N, 6u);  // still there
  EXPECT_EQ(Unread(a.Handle), 6);
  EXPECT_EQ(Discard(a.Handle, 4), 4u);
  p = Peek(a.Handle, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, p.N), "/x");
  EXPECT_EQ(Unread(a.Handle), 2);

  EXPECT_EQ(SendNow(a.Handle, "HTTP/1.1 503"), 12u);
  ASSERT_EQ(c.Recv(buf, 12), 12);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 503");
  EXPECT_EQ(Discard(a.Handle, 100), 2u);  // all there was: the close is a clean end
  CloseSocket(a.Handle);
  EXPECT_EQ(c.Recv(buf, sizeof buf), 0);  // the client sees the end

  // A client that ends its side: ready, and nothing but the end waits.
  Client gone;
  ASSERT_TRUE(gone.Connect(l->Port));
  ASSERT_TRUE(readyWithin(l->Handle, 5000));
  Accepted g = Accept(l->Handle);
  ASSERT_NE(g.Handle, kNoSocket);
  gone.ShutdownSend();
  ASSERT_TRUE(readyWithin(g.Handle, 5000));
  EXPECT_TRUE(Peek(g.Handle, buf, sizeof buf).Closed);
  CloseSocket(g.Handle);
  CloseSocket(l->Handle);
}

TEST(Loopsock, AWakerEndsAPollFromAnotherThread) {
  auto w = Waker::Open();
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_FALSE(readyWithin((*w)->Handle(), 10));
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    (*w)->Wake();
    (*w)->Wake();
  });
  EXPECT_TRUE(readyWithin((*w)->Handle(), 5000));
  t.join();
  (*w)->Drain();
  EXPECT_FALSE(readyWithin((*w)->Handle(), 10));  // both wakes taken back
}

}  // namespace
}  // namespace qv::platform
