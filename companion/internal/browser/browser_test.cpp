/*
 * Runs Check over one table of links that must pass and one that must fail, then drives Open with
 * a recording starter in place of the default one. The recorded calls show that a refused link
 * never reaches the starter and that an allowed one arrives with the opener's program and
 * arguments.
 */
#include "companion/internal/browser/browser.h"

#include <gtest/gtest.h>

#include "testing/platformfakes/fake_opener.h"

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
  testing::RecordingStarter rec;
  EXPECT_TRUE(Open("file:///etc/passwd", rec.Starter()).Is(ErrNotAllowed));
  EXPECT_TRUE(rec.Calls().empty());
  ASSERT_FALSE(Open("https://quorvane.com/r/1", rec.Starter()));
  // Asserted rather than expected, because Calls()[0] below needs an entry.
  ASSERT_EQ(rec.Calls().size(), 1u);
  EXPECT_EQ(rec.Calls()[0].first, platform::OpenerProgram());
  EXPECT_EQ(rec.Calls()[0].second, platform::OpenerArgs("https://quorvane.com/r/1"));

  // From here the starter reports this error.
  rec.fail = base::Error::New("exec: not found");
  base::Error err = Open("https://quorvane.com", rec.Starter());
  EXPECT_EQ(err.Message(), "open the browser: exec: not found");
  EXPECT_TRUE(err.Is(rec.fail));
}

}  // namespace
}  // namespace qv::browser
