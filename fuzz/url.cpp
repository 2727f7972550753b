// URLs: base::ParseURL and the client's address reading and redirect
// resolution. A redirect resolved against the address it came from, again
// and again, must not grow the address.
#include "base/url.h"

#include <cstdint>
#include <string>

#include "companion/internal/client/url.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const std::string_view text = in.Text();
  const std::string_view location = in.Rest();
  if (auto u = qv::base::ParseURL(text)) {
    (void)u->Hostname();
    (void)u->Port();
  }
  auto from = qv::client::ParseUrl(text);
  if (!from) return 0;
  (void)from->Origin();
  const std::string first = from->String();
  // An authority of a port alone (":80") reads with an empty host name,
  // which String cannot write back; every other address reads back.
  if (!from->Host.empty()) {
    auto again = qv::client::ParseUrl(first);
    qv::fuzz::Check(again.has_value(), "an address written by String reads back");
  }
  qv::client::Url at = *from;
  size_t longest = 0;
  for (int hop = 0; hop < 8; hop++) {
    auto next = qv::client::ResolveUrl(at, location);
    if (!next) break;
    if (hop >= 2) qv::fuzz::Check(next->Host.size() <= longest, "redirects do not grow the host");
    longest = std::max(longest, next->Host.size());
    at = *next;
  }
  (void)qv::client::PathEscape(location);
  return 0;
}
