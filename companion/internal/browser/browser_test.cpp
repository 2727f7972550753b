#include "companion/internal/browser/browser.h"

#include <gtest/gtest.h>

namespace qv::browser {
namespace {

TEST(CheckTest, PassesHttpsAndLoopbackHttpOnly) {
  const char* pass[] = {
      "https://quorvane.com/reports", "HTTPS://example.com", "http://127.0.0.1:5173/tok/",
      "http://localhost/x",           "http://[::1]:8080/",
  };
  for (const char* link : pass) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(Check(link));
  }
  const char* fail[] = {
      "http://example.com/",
      "http://LOCALHOST/",
      "http://127.0.0.2/",
      "https://user@example.com/",
      "https://user:pw@example.com/",
      "http://x@127.0.0.1/",
      "https:///path",
      "https:",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "mailto:a@b.c",
      "example.com",
      "",
      "http://127.0.0.1:8x/",
      "https://exa mple.com/",
  };
  for (const char* link : fail) {
    SCOPED_TRACE(link);
    base::Error err = Check(link);
    EXPECT_TRUE(err.Is(ErrNotAllowed));
  }
}

TEST(OpenTest, StartsTheOpenerOnlyForAllowedLinks) {
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  platform::Starter fake = [&](const std::string& program, const std::vector<std::string>& args) {
    started.emplace_back(program, args);
    return base::Error();
  };
  EXPECT_TRUE(Open("file:///etc/passwd", fake).Is(ErrNotAllowed));
  EXPECT_TRUE(started.empty());
  ASSERT_FALSE(Open("https://quorvane.com/r/1", fake));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, platform::OpenerProgram());
  EXPECT_EQ(started[0].second, platform::OpenerArgs("https://quorvane.com/r/1"));

  base::Error cause = base::Error::New("exec: not found");
  base::Error err =
      Open("https://quorvane.com",
           [&](const std::string&, const std::vector<std::string>&) { return cause; });
  EXPECT_EQ(err.Message(), "open the browser: exec: not found");
  EXPECT_TRUE(err.Is(cause));
}

}  // namespace
}  // namespace qv::browser
