// The link rule: https://host..., or http://{127.0.0.1|localhost|[::1]}[:port]...,
// never with user information.
#include "companion/internal/browser/browser.h"

#include "base/format.h"
#include "base/url.h"

namespace qv::browser {

const base::Error ErrNotAllowed = base::Error::New("only https links are opened");

base::Error Check(const std::string& link) {
  auto u = base::ParseURL(link);
  if (!u || u->Host.empty() || u->HasUserinfo) return ErrNotAllowed;
  if (u->Scheme == "https") return {};
  if (u->Scheme == "http") {
    std::string host = u->Hostname();
    if (host == "127.0.0.1" || host == "localhost" || host == "::1") return {};
  }
  return ErrNotAllowed;
}

base::Error Open(const std::string& link, const platform::Starter& start) {
  if (base::Error err = Check(link)) return err;
  // Reached only after Check passes; %w keeps the starter's error findable through Is.
  if (base::Error err = start(platform::OpenerProgram(), platform::OpenerArgs(link))) {
    return base::Errorf("open the browser: %w", err);
  }
  return {};
}

}  // namespace qv::browser
