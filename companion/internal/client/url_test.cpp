/*
 * Checks address parsing, redirect resolution and the two escapes against fixed expected texts.
 */
#include "companion/internal/client/url.h"

#include <gtest/gtest.h>

namespace qv::client {
namespace {

// Origin carries a port even when none is written (443 for https) and leaves out the user name and
// password. Scheme and host are lowered, while "/Api" keeps its case.
TEST(UrlTest, ParsesAndPrintsAddresses) {
  struct Row {
    const char* in;
    const char* origin;
    const char* path;
    const char* query;
  } rows[] = {
      {"https://api.example", "https://api.example:443", "", ""},
      {"HTTP://API.Example:8080/Api?x=1#frag", "http://api.example:8080", "/Api", "x=1"},
      {"http://u:p@[::1]:9/a", "http://[::1]:9", "/a", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    auto u = ParseUrl(row.in);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    EXPECT_EQ(u->Origin(), row.origin);
    EXPECT_EQ(u->Path, row.path);
    EXPECT_EQ(u->Query, row.query);
  }
  EXPECT_EQ(ParseUrl("http://h:80/p?q")->String(), "http://h:80/p?q");
}

TEST(UrlTest, ResolvesRedirectLocations) {
  // A relative location replaces the last path segment and the query: "y?z=2" takes the place of
  // "x?k=1" and keeps "/api/v1/".
  Url from = *ParseUrl("https://h/api/v1/x?k=1");
  struct Row {
    const char* location;
    const char* want;
  } rows[] = {
      {"/v1/y", "https://h/v1/y"},
      {"y?z=2", "https://h/api/v1/y?z=2"},
      {"//other:1/p", "https://other:1/p"},
      {"http://h/v1", "http://h/v1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    auto u = ResolveUrl(from, row.location);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->String(), row.want);
  }
}

TEST(UrlTest, Escapes) {
  EXPECT_EQ(PathEscape("a/b c?d#e%f;g,h"), "a%2Fb%20c%3Fd%23e%25f%3Bg%2Ch");
  EXPECT_EQ(PathEscape("r-1_x.y~$&+:=@"), "r-1_x.y~$&+:=@");
  // Escaping works on bytes, so a two-byte UTF-8 letter becomes two escapes.
  EXPECT_EQ(PathEscape("\xc3\xa9"), "%C3%A9");
  // Key "a" comes out first though given second; its two values keep their order.
  EXPECT_EQ(QueryEncode({{"b", {"1 2"}}, {"a", {"x=y", "&"}}}), "a=x%3Dy&a=%26&b=1+2");
}

}  // namespace
}  // namespace qv::client
