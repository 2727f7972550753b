// What every transport shares: the answer's header lookup.
#include "companion/internal/client/transport.h"

#include "base/ascii.h"

namespace qv::client {

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

}  // namespace qv::client
