// Releases of the companion: the release-feed client, the minisign
// signature test and the self-updater that stages a newer build, plus the
// start-up step that applies a staged build (apply.h).
//
//   updater::Updater up = updater::New({.Dir = dirs.Update, .Log = log});
//   auto staged = up.Poll(ctx, base::Now());     // at most one check per 6 hours
//   if (staged && *staged) log.Info("an update is ready and will be applied on the next launch");
//
// The feed serves one manifest per release family, `<base>/<family>/latest.json`:
//   {"schema": 1, "family": "companion", "tag_name": "companion-v0.2.67",
//    "assets": [{"name": "...", "browser_download_url": "https://...", "sha256": "..."}]}
// and the files it lists, each signed in a `<name>.minisig` asset. Every
// download stays on the feed's own origin; a redirect is followed only to
// an https address (http only on a loopback host), at most 10 times.
//
// A build whose public key setting is empty never updates itself: `Poll`
// asks nothing and `Stage` answers ErrNoPublicKey. Records carry
// `component` = "updater".
//
// Threads: `Feed` and `Verify` hold no state and may be used from any
// thread; an `Updater`'s `Poll` runs on the main loop only.
//
// May use: base, platform/crypto, platform/fileid, platform/filetree, platform/process,
// platform/registry, platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/client/transport.h"
#include "companion/internal/logging/logging.h"

namespace qv::updater {

// One file of a release.
struct Asset {
  std::string Name;
  std::string URL;     // browser_download_url; must lie on the feed's origin
  std::string SHA256;  // empty, or 64 hexadecimal digits (either case)
};

// One family's manifest; a zero Release (empty TagName) is no release.
struct Release {
  int64_t Schema = 0;
  std::string Family;
  std::string TagName;
  std::vector<Asset> Assets;
};

// The manifest is read through this limit.
inline constexpr size_t kManifestLimit = 1 << 20;
// A release file may be at most this long.
inline constexpr size_t kDownloadCeiling = size_t{128} << 20;
// Redirects followed per request.
inline constexpr int kMaxRedirects = 10;
// The whole-request limit of the default client.
inline constexpr base::Duration kFeedTimeout = std::chrono::seconds(300);

// A libcurl transport with the 300 s whole-request limit.
std::shared_ptr<client::Transport> DefaultHTTP();

// The release-feed client: a small value, copied freely.
struct Feed {
  std::string Base;                         // the feed's base URL
  std::shared_ptr<client::Transport> HTTP;  // every request goes through it

  // The family's release; a zero Release when the feed answers 404.
  // Errors: "the release feed base %q is not a URL", "... is not https",
  // "the release feed answered %d for the %s manifest", "the %s manifest is
  // unreadable: %w", "the %s manifest has schema %d; this build reads %d",
  // "the %s manifest names the family %q", the redirect errors below, and
  // the transport's own.
  base::Result<Release> Latest(const base::Context& ctx, std::string_view family) const;

  // The asset's whole content. Errors: the base's, "the manifest names an
  // unreadable download URL %q", "the manifest names a download off the
  // feed's origin (%s), so it was not fetched: %q" (nothing requested),
  // "downloading %s: %d", "downloading %s: over the %d byte ceiling", "the
  // manifest's sha256 for %s is unreadable", "%s does not match the
  // manifest's sha256", the redirect errors, the transport's own.
  //
  // Redirect errors: "the release feed redirected %s to %q, which is not
  // https" and "the release feed redirected %s more than %d times".
  base::Result<std::string> Fetch(const base::Context& ctx, const Asset& asset) const;
};

// Whether `sig` (a minisign signature file) is a valid signature of `data`
// under `publicKey` (the 56-character base64 key text). Both forms are
// read: "Ed" signs the data, "ED" its BLAKE2b-512 hash. Errors: "the
// embedded public key is unreadable: %w", "the signature is unreadable:
// %w", "the signature does not verify: %w" (with the verifier's reason:
// "the key ids differ", "the trusted comment line is missing", "the global
// signature is invalid", "unsupported signature algorithm %q"), and "the
// signature does not verify" for a signature that is not one of the data.
base::Error Verify(std::string_view publicKey, std::string_view data, std::string_view sig);

// "updater: this build has no minisign public key, so it will not update itself".
extern const base::Error ErrNoPublicKey;

// The built-in settings (build settings QV_RELEASE_FEED_BASE and
// QV_RELEASE_PUBLIC_KEY; the key is empty in a default build).
std::string DefaultFeedBase();
std::string BuiltInPublicKey();
// The program's version, "0.2.66" in this build.
std::string ProgramVersion();

struct Options {
  std::string Dir;                          // the update folder; required
  std::string FeedBase;                     // default DefaultFeedBase()
  std::shared_ptr<client::Transport> HTTP;  // default DefaultHTTP()
  logging::Logger Log;                      // default discards; "component" is bound here
  std::string Version;                      // default ProgramVersion()
  std::string PublicKey;                    // default BuiltInPublicKey()
  std::string OS;                           // default HostOS(): the running system
  std::string Arch;                         // default HostArch()
};

// "quorvane-companion_darwin_universal.app.zip" for "darwin", else
// "quorvane-companion_<os>_<arch>" with ".exe" for "windows".
std::string AssetName(std::string_view os, std::string_view arch);

// Whether the release tag (with or without "companion-v") names a version
// above `running`, in the order of base::CompareVersions.
bool Newer(std::string_view tag, std::string_view running);

// `<dir>/pending`.
std::string PendingPath(const std::string& dir);

// The self-updater as the application service drives it; Updater is the
// real one, and the service's tests put a fake in its place.
class Poller {
 public:
  virtual ~Poller() = default;
  virtual base::Result<bool> Poll(const base::Context& ctx, base::Time now) = 0;
};

class Updater : public Poller {
 public:
  const Options& options() const { return o_; }

  // The newest companion release for this platform (its file and the
  // file's ".minisig" both listed), or a zero Release. Errors: Feed::Latest's.
  base::Result<Release> Latest(const base::Context& ctx) const;

  // Downloads, verifies and stages the release's file for this platform.
  // Errors: ErrNoPublicKey; "release %s carries no %s with a signature";
  // Fetch's; "release %s: %w" for a failed Verify; "release %s: %s is %w"
  // (the asset's name, CheckExecutable's words) for a file that is no
  // program of OS and Arch, which is not staged; the file system's.
  base::Result<bool> Stage(const base::Context& ctx, const Release& rel) const;

  // At most once per 6 hours (the first call always): asks the feed and
  // stages a newer release. Returns whether it staged one in this call.
  base::Result<bool> Poll(const base::Context& ctx, base::Time now) override;

 private:
  friend Updater New(Options o);
  Options o_;
  Feed feed_;
  base::Time lastPoll_;
};

// The Updater with the defaults filled in.
Updater New(Options o);

// The check interval of Poll.
inline constexpr base::Duration kPollEvery = std::chrono::hours(6);

}  // namespace qv::updater
