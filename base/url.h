// A URL split into its parts, read the way Go's net/url reads one.
//
//   auto u = base::ParseURL("http://[::1]:8080/x?y#z");
//   u->scheme       // "http" (lower-cased)
//   u->host         // "[::1]:8080"
//   u->Hostname()   // "::1"
//
// Grammar: [scheme ":"] ["//" [userinfo "@"] host] path ["?" query]
// ["#" fragment]; a scheme is a letter followed by letters, digits, "+",
// "-" or "."; a URL with a scheme whose rest does not begin with "/" is
// opaque ("mailto:a@b") and has no host. Errors read
// `parse "<url>": <reason>`: a control character, a missing scheme before
// ":", a bad port, a bad bracketed host, or invalid percent-escapes in the
// host.
//
// May use: no other component.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::base {

struct URL {
  std::string Scheme;    // lower case
  std::string Opaque;    // the rest of an opaque URL
  std::string Userinfo;  // as written, without "@"
  bool HasUserinfo = false;
  std::string Host;  // host and port as written, brackets kept
  std::string Path;
  std::string RawQuery;
  std::string Fragment;

  // The host without its port, and an IPv6 address without brackets.
  std::string Hostname() const;
  // The port digits; empty when none.
  std::string Port() const;
};

Result<URL> ParseURL(std::string_view text);

}  // namespace qv::base
