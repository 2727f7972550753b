// Addresses as the site client needs them: the base address split into its
// parts, the origin test for redirects and the two escapes.
//
//   auto u = client::ParseUrl("https://api.example/api");   // path "/api"
//   client::PathEscape("a/b c")                             // "a%2Fb%20c"
//   client::QueryEncode({{"offset", {"4194304"}}})          // "offset=4194304"
//
// May use: base, addon, character, fight, logging, summary.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::client {

struct Url {
  std::string Scheme;    // lower case
  std::string Userinfo;  // without its "@"; usually empty
  std::string Host;      // lower case; an IPv6 literal keeps its brackets
  std::string Port;      // digits, empty when not given
  std::string Path;      // escaped form, as written
  std::string Query;     // without its "?"

  // scheme, host and the port (the scheme's default when not given).
  std::string Origin() const;
  std::string String() const;
};

// Reads "scheme://[userinfo@]host[:port][/path][?query][#fragment]" (the
// fragment is dropped) with base::ParseURL. Errors: base::ParseURL's, and
// `parse "x": missing scheme and host` for an address without both.
base::Result<Url> ParseUrl(std::string_view text);

// Resolves a redirect's Location against the address it answered: an
// absolute address, a "//host" reference, an absolute path or a relative
// path. Errors as ParseUrl's.
base::Result<Url> ResolveUrl(const Url& from, std::string_view location);

// Escapes a text as one path segment: everything but A-Z a-z 0-9 - . _ ~
// and $ & + : = @ becomes %XX, so "/" can never split the segment.
std::string PathEscape(std::string_view segment);

// The query string of `values`: keys in ascending order, each value as
// key=value, joined by "&", both escaped for a query (space as "+").
std::string QueryEncode(const std::map<std::string, std::vector<std::string>>& values);

}  // namespace qv::client
