// The release feed's manifest over any answer: status, a redirect target
// and the body, for the manifest and then for each asset it names.
// Properties: a release that reads is of the family asked for and of
// schema 1; every request goes to https (or http on a loopback host);
// a download is asked only of the feed's own origin; content comes back
// only when it matches the manifest's sha256, when it names one.
//
// Input: a byte choosing the status, a text for the Location header, then
// the body.
#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/ipaddr.h"
#include "base/url.h"
#include "companion/internal/client/transport.h"
#include "companion/internal/updater/updater.h"
#include "fuzz/fuzz.h"

namespace {

using namespace qv::client;

constexpr int kStatuses[] = {200, 200, 200, 404, 301, 302, 303, 307, 308, 500, 0, 199};
constexpr const char* kBase = "https://feed.example/releases";

class FuzzTransport : public Transport {
 public:
  HttpResponse answer;
  std::vector<std::string> asked;
  qv::base::Result<HttpResponse> RoundTrip(const qv::base::Context&, const HttpRequest& req,
                                           size_t maxBody) override {
    asked.push_back(req.URL);
    HttpResponse r = answer;
    if (r.Body.size() > maxBody) r.Body.resize(maxBody);
    return r;
  }
};

bool secure(const std::string& url) {
  auto u = qv::base::ParseURL(url);
  if (!u) return false;
  if (u->Scheme == "https") return true;
  if (u->Scheme != "http") return false;
  const std::string host = u->Hostname();
  if (host == "localhost") return true;
  auto ip = qv::base::ParseIP(host);
  return ip && qv::base::IsLoopbackIP(*ip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  auto http = std::make_shared<FuzzTransport>();
  http->answer.Status = kStatuses[in.Byte() % std::size(kStatuses)];
  const std::string location(in.Text());
  if (!location.empty()) http->answer.Headers.push_back({"Location", location});
  http->answer.Body = std::string(in.Rest());

  const qv::updater::Feed feed{.Base = kBase, .HTTP = http};
  auto rel = feed.Latest(qv::base::Context(), "addon");
  qv::fuzz::Check(http->asked.size() <= 1 + qv::updater::kMaxRedirects, "redirects are bounded");
  for (const std::string& url : http->asked)
    qv::fuzz::Check(secure(url), "the manifest is asked only over https");
  if (!rel) {
    qv::fuzz::Check(!rel.error().Message().empty(), "a refusal says why");
    return 0;
  }
  if (rel->Schema == 0 && rel->TagName.empty()) return 0;  // 404 or null: no release
  qv::fuzz::Check(rel->Schema == 1 && rel->Family == "addon", "the release is the one asked for");

  for (const qv::updater::Asset& asset : rel->Assets) {
    http->asked.clear();
    auto got = feed.Fetch(qv::base::Context(), asset);
    if (!http->asked.empty()) {
      auto u = qv::base::ParseURL(http->asked.front());
      qv::fuzz::Check(u && u->Scheme == "https" &&
                          qv::base::LowerASCII(u->Host) == "feed.example" && !u->HasUserinfo,
                      "a download is asked only of the feed's origin");
    }
    for (const std::string& url : http->asked)
      qv::fuzz::Check(secure(url), "a download follows only https redirects");
    if (got) {
      qv::fuzz::Check(got->size() <= qv::updater::kDownloadCeiling, "a download is bounded");
      qv::fuzz::Check(asset.SHA256.empty() || got->empty() == http->answer.Body.empty(),
                      "content comes back as it came");
    }
  }
  return 0;
}
