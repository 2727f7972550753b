// The setup window's page as the prompt window's browser gets it: over the
// program's loopback server, from the embedded page tree.
#include "companion/cmd/quorvane-companion/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "companion/ui/tree.h"
#include "testing/loopclient/loopclient.h"

namespace qv::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The head and body of the answer to a GET of `target`, "" when nobody listens.
std::string get(int port, const std::string& target) {
  int fd = loopclient::Dial(port);
  if (fd < 0) return "";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(loopclient::SendAll(fd, request));
  bool closed = false;
  std::string out = loopclient::ReadToEnd(fd, std::chrono::seconds(10), &closed);
  if (!closed) ADD_FAILURE() << "the page server kept the connection open";
  loopclient::Close(fd);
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
  o.Prompt = [&](const std::string& url, const install::Binder&, const install::PageRouter&) {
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
  EXPECT_EQ(loopclient::Dial(port), -1);
}

}  // namespace
}  // namespace qv::cmd
