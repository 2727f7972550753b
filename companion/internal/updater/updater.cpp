// The self-updater: one feed check per 6 hours, and staging in the update
// folder:
//   <Dir>/pending          the release file, byte for byte (0755)
//   <Dir>/pending.minisig  its signature file as downloaded (0600)
// Both are written only after both downloads and the signature test
// succeeded, so a failed check leaves the pair staged before untouched.
#include "companion/internal/updater/updater.h"

#include "base/format.h"
#include "base/version.h"
#include "companion/internal/updater/executable.h"
#include "companion/internal/updater/files.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::updater {

// Stage answers this before it looks at the release. Poll treats the same state as a quiet false,
// so a build without a key logs no failure every six hours.
const base::Error ErrNoPublicKey = base::Error::New(
    "updater: this build has no minisign public key, so it will not update itself");

std::string ProgramVersion() { return QV_APP_VERSION; }

namespace {

// Latest drops any release whose tag lacks this prefix, which is what lets Poll cut it off
// unchecked.
constexpr std::string_view kTagPrefix = "companion-v";

bool hasAsset(const Release& rel, std::string_view name) {
  for (const Asset& a : rel.Assets)
    if (a.Name == name) return true;
  return false;
}

}  // namespace

// On "darwin" `arch` is ignored, since one universal bundle serves both machines. The result is
// matched exactly against the manifest's asset names, so a change here hides releases published
// under the old name.
std::string AssetName(std::string_view os, std::string_view arch) {
  if (os == "darwin") return "quorvane-companion_darwin_universal.app.zip";
  std::string name = base::Sprintf("quorvane-companion_%s_%s", os, arch);
  if (os == "windows") name += ".exe";
  return name;
}

// Only one prefix is cut, so "companion-vv2.0" is compared as "v2.0". Equal versions are not
// newer, which keeps a running build from staging itself again.
bool Newer(std::string_view tag, std::string_view running) {
  if (tag.starts_with(kTagPrefix)) tag.remove_prefix(kTagPrefix.size());
  return base::CompareVersions(tag, running) > 0;
}

std::string PendingPath(const std::string& dir) { return platform::JoinPath(dir, "pending"); }

// Only empty fields are filled in, so a caller's own values win. A public key that is still empty
// afterwards turns updating off.
Updater New(Options o) {
  if (o.FeedBase.empty()) o.FeedBase = DefaultFeedBase();
  if (!o.HTTP) o.HTTP = DefaultHTTP();
  o.Log = o.Log.With({{"component", "updater"}});
  if (o.Version.empty()) o.Version = ProgramVersion();
  if (o.PublicKey.empty()) o.PublicKey = BuiltInPublicKey();
  if (o.OS.empty()) o.OS = std::string(HostOS());
  if (o.Arch.empty()) o.Arch = std::string(HostArch());
  Updater u;
  // The feed copies its base and transport out of `o`, so it must be built before `o` is moved
  // from.
  u.feed_ = Feed{o.FeedBase, o.HTTP};
  u.o_ = std::move(o);
  return u;
}

// A foreign tag or a missing file or signature gives a zero Release, not an error, so Poll reports
// it as nothing to install. Only names are checked here; an asset listed without a URL passes and
// is refused by Stage.
base::Result<Release> Updater::Latest(const base::Context& ctx) const {
  auto rel = feed_.Latest(ctx, "companion");
  if (!rel) return rel;
  if (!rel->TagName.starts_with(kTagPrefix)) return Release{};
  std::string name = AssetName(o_.OS, o_.Arch);
  if (!hasAsset(*rel, name) || !hasAsset(*rel, name + ".minisig")) return Release{};
  return rel;
}

// Both downloads are held in memory and every test runs before the first write, so a refused
// release never touches the update folder.
base::Result<bool> Updater::Stage(const base::Context& ctx, const Release& rel) const {
  if (o_.PublicKey.empty()) return base::Fail(ErrNoPublicKey);
  std::string name = AssetName(o_.OS, o_.Arch);
  const Asset* file = nullptr;
  const Asset* sig = nullptr;
  // If a name is listed twice, the last entry wins.
  for (const Asset& a : rel.Assets) {
    if (a.Name == name) file = &a;
    if (a.Name == name + ".minisig") sig = &a;
  }
  if (file == nullptr || sig == nullptr || file->URL.empty() || sig->URL.empty())
    return base::Fail(base::Errorf("release %s carries no %s with a signature", rel.TagName, name));
  auto data = feed_.Fetch(ctx, *file);
  if (!data) return base::Fail(data.error());
  auto signature = feed_.Fetch(ctx, *sig);
  if (!signature) return base::Fail(signature.error());
  // The signature is tested before the content is parsed, so CheckExecutable only sees bytes
  // signed with the release key.
  if (base::Error err = Verify(o_.PublicKey, *data, *signature))
    return base::Fail(base::Errorf("release %s: %w", rel.TagName, err));
  // Signed, but for another system or machine: never staged, so the next
  // launch cannot swap in a program that does not start.
  if (base::Error err = CheckExecutable(*data, o_.OS, o_.Arch))
    return base::Fail(base::Errorf("release %s: %s is %w", rel.TagName, name, err));
  if (base::Error err = MkdirAll(o_.Dir, 0700)) return base::Fail(err);
  if (base::Error err = WriteFileMode(PendingPath(o_.Dir), *data, 0755)) return base::Fail(err);
  if (base::Error err = WriteFileMode(PendingPath(o_.Dir) + ".minisig", *signature, 0600))
    return base::Fail(err);
  o_.Log.Info("staged an update", {{"tag", rel.TagName}, {"bytes", data->size()}});
  return true;
}

// A zero lastPoll_ lets the first call through. After that, a call 5 h 59 min later returns false
// at once, and one at exactly 6 h asks again.
base::Result<bool> Updater::Poll(const base::Context& ctx, base::Time now) {
  if (!lastPoll_.IsZero() && now.Sub(lastPoll_) < kPollEvery) return false;
  // Recorded before the request, so a check that fails also waits the full interval instead of
  // retrying on each call.
  lastPoll_ = now;
  if (o_.PublicKey.empty()) return false;
  auto rel = Latest(ctx);
  if (!rel) return base::Fail(rel.error());
  // An empty tag covers a feed without a manifest, a tag of another family, and a release lacking
  // this platform's file or signature.
  if (rel->TagName.empty()) {
    o_.Log.Info("the update check found no companion release for this platform",
                {{"running", o_.Version}});
    return false;
  }
  if (Newer(rel->TagName, o_.Version)) return Stage(ctx, *rel);
  std::string_view tag = rel->TagName;
  // Latest has already made sure the prefix is there; cutting more than the view holds would be
  // undefined.
  tag.remove_prefix(kTagPrefix.size());
  o_.Log.Info(
      base::Sprintf("the update check found nothing newer: newest companion release %s "
                    "is not newer than %s",
                    tag, o_.Version));
  return false;
}

}  // namespace qv::updater
