// The setup window's page as the prompt window's browser gets it: over the
// program's loopback server, from the embedded page tree.
#include "companion/cmd/quorvane-companion/pages.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "companion/ui/tree.h"

namespace qv::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The head and body of the answer to a GET of `target`, "" when nobody listens.
std::string get(int port, const std::string& target) {
  int fd = dial(port);
  if (fd < 0) return "";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 10000) <= 0) {
      ADD_FAILURE() << "the page server kept the connection open";
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(SetupPagesTest, ThePageComesFromTheLoopbackServerUntilTheWindowEnds) {
  install::SetupOptions o;
  o.Mode = "setup";
  o.Files = SetupPageFiles();
  o.ServePages = ServeSetupPages;
  int port = 0;
  std::string page, missing;
  o.Prompt = [&](const std::string& url, const install::Binder&) {
    std::string rest = url.substr(std::string("http://127.0.0.1:").size());
    port = std::stoi(rest.substr(0, rest.find('/')));
    page = get(port, rest.substr(rest.find('/')));
    missing = get(port, "/secret.txt");
    return base::Error();
  };
  ASSERT_FALSE(install::ShowSetup(o));
  ASSERT_GT(port, 0);

  EXPECT_THAT(page, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr("\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(page, HasSubstr("\r\nX-Content-Type-Options: nosniff\r\n"));
  auto file = ui::Find("install.html");
  ASSERT_TRUE(file);
  EXPECT_EQ(bodyOf(page), file->Bytes);

  EXPECT_THAT(missing, StartsWith("HTTP/1.1 404"));
  EXPECT_THAT(missing, HasSubstr("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_EQ(bodyOf(missing), "not found\n");

  // Once the window has ended, nothing listens there any more.
  EXPECT_EQ(dial(port), -1);
}

}  // namespace
}  // namespace qv::cmd
