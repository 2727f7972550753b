// A loopback listener, an accepted socket, its peeked bytes and its end.
#include "companion/platform/loopsock/loopsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

TEST(Loopsock, AcceptsPeeksAndShutsDown) {
  auto l = ListenLoopback();
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_GT(l->Port, 0);
  EXPECT_FALSE(WaitReadable(l->Handle, 10ms));  // nobody has connected
  EXPECT_EQ(Accept(l->Handle).Handle, kNoSocket);

  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(l->Port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_TRUE(WaitReadable(l->Handle, 5000ms));
  Accepted a = Accept(l->Handle);
  ASSERT_NE(a.Handle, kNoSocket);
  EXPECT_EQ(a.PeerLen, sizeof(sockaddr_in));

  char buf[16];
  EXPECT_EQ(Peek(a.Handle, buf, sizeof buf), 0u);  // nothing yet, and no wait
  ASSERT_EQ(::send(c, "GET /", 5, 0), 5);
  ASSERT_TRUE(WaitReadable(a.Handle, 5000ms));
  ASSERT_EQ(Peek(a.Handle, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "GET /");
  EXPECT_EQ(Peek(a.Handle, buf, sizeof buf), 5u);  // still there

  ShutDown(a.Handle);
  EXPECT_EQ(::recv(c, buf, sizeof buf, 0), 0);  // the client sees the end
  CloseSocket(a.Handle);
  CloseSocket(l->Handle);
  ::close(c);
}

}  // namespace
}  // namespace qv::platform
