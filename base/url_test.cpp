/*
 * Tests ParseURL and the accessors that split its host. One table checks the parts of accepted
 * URLs, the other the full error message of refused ones, so a change of wording in the parser has
 * to be made here too.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(ParseURLTest, SplitsTheParts) {
  struct Row {
    std::string text, scheme, host, hostname, port, path;
    bool userinfo;
  } rows[] = {
      {"HTTPS://api.example.com", "https", "api.example.com", "api.example.com", "", "", false},
      {"http://127.0.0.1:5173/a/b?x=1#f", "http", "127.0.0.1:5173", "127.0.0.1", "5173", "/a/b",
       false},
      {"http://[::1]:80/", "http", "[::1]:80", "::1", "80", "/", false},
      {"https://user:pw@host/", "https", "host", "host", "", "/", true},
      {"https://@host", "https", "host", "host", "", "", true},
      {"https://", "https", "", "", "", "", false},
      {"https:///path", "https", "", "", "", "/path", false},
      {"file:///etc/passwd", "file", "", "", "", "/etc/passwd", false},
      {"example.com/x", "", "", "", "", "example.com/x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto u = ParseURL(row.text);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    EXPECT_EQ(u->Scheme, row.scheme);
    EXPECT_EQ(u->Host, row.host);
    EXPECT_EQ(u->Hostname(), row.hostname);
    EXPECT_EQ(u->Port(), row.port);
    EXPECT_EQ(u->Path, row.path);
    EXPECT_EQ(u->HasUserinfo, row.userinfo);
  }
  // With a scheme and no slash after it, the "@" does not mark a host.
  auto opaque = ParseURL("mailto:a@b.c");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->Opaque, "a@b.c");
  EXPECT_EQ(opaque->Host, "");
}

TEST(ParseURLTest, RefusesMalformedText) {
  struct Row {
    std::string text, want;
  } rows[] = {
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid port \":8x\" after host"},
      {"http://a:b:80/x", "parse \"http://a:b:80/x\": invalid port \":b:80\" after host"},
      {"http://a::80/", "parse \"http://a::80/\": invalid port \"::80\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://x/\n", "parse \"http://x/\\n\": net/url: invalid control character in URL"},
  };
  // The rows with two colons show that the reported port starts at the first one, and the last row
  // that a newline is escaped in the message.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto u = ParseURL(row.text);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().Message(), row.want);
  }
}

}  // namespace
}  // namespace qv::base
