// The setup window's page as the prompt window's browser gets it: over the
// program's loopback server, from the embedded page tree.
#include "companion/cmd/quorvane-companion/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// The page server holds under the same hostile clients as the program's
// own: a body past what the page's calls send is refused at its head, and
// connections slow in their body keep the page answered.
TEST(SetupPagesTest, SlowAndLongBodiesKeepThePageAnswered) {
  install::SetupOptions o;
  o.Mode = "setup";
  o.Files = SetupPageFiles();
  o.ServePages = ServeSetupPages;
  std::string tooLong;
  int pages = 0, answered = 0;
  std::vector<std::string> slowGot;
  o.Prompt = [&](const std::string& url, const install::Binder&, const install::PageRouter&) {
    std::string rest = url.substr(std::string("http://127.0.0.1:").size());
    const int port = std::stoi(rest.substr(0, rest.find('/')));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    int fd = loopclient::Dial(port);
    EXPECT_TRUE(loopclient::SendAll(fd, "POST /t/call/qvSetupRun HTTP/1.1\r\n" + host +
                                            "Content-Length: 5000\r\n\r\n" +
                                            std::string(5000, ' ')));
    tooLong = loopclient::ReadToEnd(fd, std::chrono::seconds(10));
    loopclient::Close(fd);
    // 140 bodies that come a byte every 250 ms, past the 128 connections
    // the server keeps.
    std::vector<int> slow;
    std::vector<bool> closed(140, false);
    slowGot.assign(140, "");
    for (int i = 0; i < 140; ++i) {
      slow.push_back(loopclient::Dial(port));
      EXPECT_TRUE(loopclient::SendAll(slow.back(), "POST /t/call/qvSetupRun HTTP/1.1\r\n" + host +
                                                       "Content-Length: 4000\r\n\r\n"));
    }
    for (int round = 0; round < 80; ++round) {
      bool open = false;
      for (size_t i = 0; i < slow.size(); ++i) {
        if (closed[i]) continue;
        char buf[256];
        long n = loopclient::RecvNow(slow[i], buf, sizeof buf);
        if (n > 0) slowGot[i].append(buf, static_cast<size_t>(n));
        if (n == 0 || !loopclient::SendAll(slow[i], " ")) closed[i] = true;
        open = open || !closed[i];
      }
      if (round < 8) {
        ++pages;
        answered += get(port, "/install.html").starts_with("HTTP/1.1 200");
      }
      if (!open && round >= 8) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (int fd : slow) loopclient::Close(fd);
    return base::Error();
  };
  ASSERT_FALSE(install::ShowSetup(o));
  EXPECT_THAT(tooLong, StartsWith("HTTP/1.1 413"));
  EXPECT_EQ(answered, pages);
  for (const std::string& got : slowGot) {
    EXPECT_FALSE(got.starts_with("HTTP/1.1 200")) << got;
    if (!got.empty()) {
      EXPECT_THAT(got, ::testing::AnyOf(StartsWith("HTTP/1.1 503"), StartsWith("HTTP/1.1 408")));
    }
  }
}

}  // namespace
}  // namespace qv::cmd
