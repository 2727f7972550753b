// The release-feed client.
//
//   GET <base>/<family>/latest.json   Accept: application/json
//     200  one JSON value from the first 1 MiB (trailing bytes ignored):
//          {"schema":1,"family":"...","tag_name":"...","assets":[{"name",
//           "browser_download_url","sha256"}...]}; other keys ignored
//     404  the family has no release
//   GET <browser_download_url>   (same scheme, host and port as the base,
//                                 no user information)
//     200  the file, at most 128 MiB
//
// The transport follows no redirect of its own: `get` follows up to 10,
// each only to https (or http on a loopback host).

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/ipaddr.h"
#include "base/jsonread.h"
#include "base/url.h"
#include "companion/internal/client/url.h"
#include "companion/internal/updater/slashpath.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/crypto/crypto.h"

namespace qv::updater {

namespace jr = base::jsonread;
namespace {

// "localhost" in any case, 127.0.0.0/8 or ::1 (also as ::ffff:127.x.y.z).
bool isLoopback(std::string_view host) {
  if (base::LowerASCII(host) == "localhost") return true;
  auto ip = base::ParseIP(host);
  return ip && base::IsLoopbackIP(*ip);
}

// The base, parsed and checked as every request needs it.
base::Result<base::URL> checkBase(std::string_view text) {
  // Latest and sameOrigin both call this on each use, so a bad base is refused before any request.
  // "/dl" has no host and is refused here as not being a URL.
  auto u = base::ParseURL(text);
  if (!u || u->Host.empty())
    return base::Fail(base::Errorf("the release feed base %q is not a URL", text));
  if (u->Scheme == "https") return u;
  // Plain http is accepted for a loopback host only; any other scheme is refused even there.
  if (u->Scheme == "http" && isLoopback(u->Hostname())) return u;
  return base::Fail(base::Errorf("the release feed base %q is not https", text));
}

// Other 3xx answers, such as 304, count as final; the callers then report them as a status that is
// not 200.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Redirects are followed here so that each new address is checked before it is asked. The first
// URL is not checked: callers must have passed it through checkBase or sameOrigin. Every hop gets
// the same headers and body limit. The loop ends only through a return.
base::Result<client::HttpResponse> get(const base::Context& ctx, client::Transport& http,
                                       const std::string& url, const client::Headers& headers,
                                       size_t maxBody) {
  std::string cur = url;
  for (int hop = 0;; ++hop) {
    auto res = http.RoundTrip(ctx, {.Method = "GET", .URL = cur, .Headers = headers}, maxBody);
    if (!res || !isRedirect(res->Status)) return res;
    std::string location = res->Header("Location");
    if (location.empty()) return res;  // nowhere to go: the answer stands
    // hop is the number of redirects already followed. Hops 0 to 9 may each follow one, so an
    // eleventh redirect, seen at hop 10, is refused.
    if (hop >= kMaxRedirects)
      return base::Fail(
          base::Errorf("the release feed redirected %s more than %d times", url, kMaxRedirects));
    // A relative Location is resolved against the address that sent it, which after the first hop
    // is no longer url.
    auto from = client::ParseUrl(cur);
    // A failed parse is carried over into next, so one test below covers both an unreadable
    // address and an unresolvable Location.
    base::Result<client::Url> next =
        from ? client::ResolveUrl(*from, location) : base::Result<client::Url>(from);
    std::string host = next ? next->Host : "";
    // "[::1]" becomes "::1", the form isLoopback can parse. The size test also keeps front() away
    // from the empty string left when next failed.
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (!next || !(next->Scheme == "https" || (next->Scheme == "http" && isLoopback(host))))
      return base::Fail(
          base::Errorf("the release feed redirected %s to %q, which is not https", url, location));
    cur = next->String();
  }
}

base::Result<Release> decodeRelease(std::string_view body) {
  nlohmann::json doc;
  // Reading from a stream stops after one JSON value, whereas parsing the string as a whole would
  // reject trailing bytes. A body cut off inside the value still fails.
  std::istringstream in{std::string(body)};
  try {
    in >> doc;  // one value; what follows it is not read
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
  Release rel;
  // A JSON null gives a release with nothing filled in and no error; Latest then judges it by its
  // schema and family.
  if (doc.is_null()) return rel;
  base::Error e;
  // The first field that fails ends the chain, so its error is the one reported and later fields
  // are not read.
  if ((e = jr::Int(doc, "schema", &rel.Schema)) || (e = jr::String(doc, "family", &rel.Family)) ||
      (e = jr::String(doc, "tag_name", &rel.TagName)))
    return base::Fail(e);
  // A manifest without this key has no assets, which is no error.
  if (const nlohmann::json* list = jr::Find(doc, "assets")) {
    if (!list->is_array()) return base::Fail(jr::WrongType("assets", "array", *list));
    for (size_t i = 0; i < list->size(); i++) {
      const nlohmann::json& a = (*list)[i];
      // The index goes into the error text, so a bad second entry is reported as "assets[1]".
      const std::string at = base::Sprintf("assets[%d]", static_cast<int64_t>(i));
      if (!a.is_object()) return base::Fail(jr::WrongType(at, "an object", a));
      Asset asset;
      if ((e = jr::String(a, "name", &asset.Name)) ||
          (e = jr::String(a, "browser_download_url", &asset.URL)) ||
          (e = jr::String(a, "sha256", &asset.SHA256)))
        return base::Fail(base::Errorf("%s: %w", at, e));
      rel.Assets.push_back(std::move(asset));
    }
  }
  return rel;
}

// Fetch calls this before it sends anything. It judges only the URL in the manifest; redirects
// from there follow the rule in get.
base::Error sameOrigin(const std::string& feedBase, const std::string& url) {
  auto b = checkBase(feedBase);
  if (!b) return b.error();
  auto u = base::ParseURL(url);
  if (!u) return base::Errorf("the manifest names an unreadable download URL %q", url);
  // Host includes the port, so another port is another origin. A relative URL has no scheme and
  // fails here too. The message is built from scheme and host alone, which keeps user information
  // in the base out of it.
  if (u->Scheme != b->Scheme || base::LowerASCII(u->Host) != base::LowerASCII(b->Host) ||
      u->HasUserinfo)
    return base::Errorf(
        "the manifest names a download off the feed's origin (%s), so it was not fetched: %q",
        b->Scheme + "://" + b->Host, url);
  return {};
}

base::Error checkDigest(const Asset& asset, std::string_view content) {
  auto want = base::HexDecode(asset.SHA256);
  // The length must be settled before memcmp, which reads a full digest from want. A digest cut to
  // 63 hex digits is reported as unreadable, not as a mismatch.
  if (!want || want->size() != sizeof(platform::Digest256))
    return base::Errorf("the manifest's sha256 for %s is unreadable", asset.Name);
  platform::Digest256 got = platform::SHA256(content);
  if (std::memcmp(got.data(), want->data(), got.size()) != 0)
    return base::Errorf("%s does not match the manifest's sha256", asset.Name);
  return {};
}

}  // namespace

// get relies on this transport handing redirect answers back instead of following them.
std::shared_ptr<client::Transport> DefaultHTTP() { return client::NewCurlTransport(kFeedTimeout); }

base::Result<Release> Feed::Latest(const base::Context& ctx, std::string_view family) const {
  auto b = checkBase(Base);
  if (!b) return base::Fail(b.error());
  // Cleaning removes the double slash that a base ending in "/" would give: "/dl/" and
  // "/companion/latest.json" become "/dl/companion/latest.json".
  std::string path = CleanSlashPath(b->Path + "/" + std::string(family) + "/latest.json");
  // Without a leading slash the path would run straight into the host in the URL built next.
  if (path.front() != '/') path = "/" + path;
  // User information and query of the base are kept, the query moved behind the manifest's path.
  std::string url = b->Scheme + "://" + (b->HasUserinfo ? b->Userinfo + "@" : "") + b->Host + path +
                    (b->RawQuery.empty() ? "" : "?" + b->RawQuery);
  auto res = get(ctx, *HTTP, url, {{"Accept", "application/json"}}, kManifestLimit);
  if (!res) return base::Fail(res.error());
  // No release is a success with an empty Release, so callers must look at TagName before they use
  // it.
  if (res->Status == 404) return Release{};
  if (res->Status != 200)
    return base::Fail(
        base::Errorf("the release feed answered %d for the %s manifest", res->Status, family));
  base::Result<Release> rel = decodeRelease(res->Body);
  if (!rel)
    return base::Fail(base::Errorf("the %s manifest is unreadable: %w", family, rel.error()));
  // The schema comes before the family because it settles whether the other fields mean what this
  // build expects.
  if (rel->Schema != 1)
    return base::Fail(
        base::Errorf("the %s manifest has schema %d; this build reads %d", family, rel->Schema, 1));
  // This catches a feed that serves one family's manifest under another's path.
  if (rel->Family != family)
    return base::Fail(base::Errorf("the %s manifest names the family %q", family, rel->Family));
  return rel;
}

base::Result<std::string> Feed::Fetch(const base::Context& ctx, const Asset& asset) const {
  if (base::Error err = sameOrigin(Base, asset.URL)) return base::Fail(err);
  // One byte more than allowed is requested, so a file of exactly 134,217,728 bytes can be told
  // from a longer one that was cut off.
  auto res = get(ctx, *HTTP, asset.URL, {}, kDownloadCeiling + 1);
  if (!res) return base::Fail(res.error());
  if (res->Status != 200)
    return base::Fail(base::Errorf("downloading %s: %d", asset.Name, res->Status));
  // The status can be 200 and the body still break off; a partial file must not be returned.
  if (res->BodyErr) return base::Fail(res->BodyErr);
  if (res->Body.size() > kDownloadCeiling)
    return base::Fail(
        base::Errorf("downloading %s: over the %d byte ceiling", asset.Name, kDownloadCeiling));
  // The digest is optional: an empty one skips the comparison, while one that is present but
  // unreadable is refused.
  if (!asset.SHA256.empty())
    if (base::Error err = checkDigest(asset, res->Body)) return base::Fail(err);
  // Body is a member of the result, so without std::move the return would copy up to 128 MiB.
  return std::move(res->Body);
}

}  // namespace qv::updater
