// Choosing, staging and proving a family's release.
//
//   pick        the first asset "<main folder>-*.zip" and its ".minisig"
//   stage       download both, verify, unpack and compare the main .toc with
//               the tag, then write <key>.zip, <key>.zip.minisig, <key>.json
//   verifiedZip the staged zip, its signature checked again
// A release whose signature or content fails is rejected for the process.

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/updater/files.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addonupdater {

// Builds a candidate from one release, or nothing unless the zip and its signature are both there,
// so a release without a signature looks to refresh like no release at all. The candidate keeps a
// pointer to the family, which must outlive it.
std::optional<Updater::candidate> Updater::pick(const Family& f,
                                                const updater::Release& rel) const {
  const updater::Asset* zip = nullptr;
  for (const updater::Asset& a : rel.Assets) {
    if (a.Name.starts_with(f.Main() + "-") && a.Name.ends_with(".zip")) {
      zip = &a;
      break;
    }
  }
  if (zip == nullptr) return std::nullopt;
  // The signature is matched by the full name of the chosen zip: for "X-1.4.0.zip" it has to be
  // "X-1.4.0.zip.minisig". A signature of some other asset is not paired with it.
  for (const updater::Asset& a : rel.Assets)
    if (a.Name == zip->Name + ".minisig")
      return candidate{&f, rel.TagName, f.VersionOfTag(rel.TagName), *zip, a};
  return std::nullopt;
}

// The result has one slot for each family, in the order given; refresh matches the slots to
// Families() by index. The first feed error ends the call and drops the slots already filled.
base::Result<std::vector<std::optional<Updater::candidate>>> Updater::candidates(
    const base::Context& ctx, const std::vector<const Family*>& families) const {
  std::vector<std::optional<candidate>> out;
  for (const Family* f : families) {
    auto rel = feed_.Latest(ctx, f->Key);
    if (!rel) return base::Fail(rel.error());
    // A release whose tag has another prefix gives an empty slot rather than being skipped, which
    // would shift the slots after it.
    if (!rel->TagName.starts_with(f->TagPrefix))
      out.push_back(std::nullopt);
    else
      out.push_back(pick(*f, *rel));
  }
  return out;
}

// Unpacks into a new private folder under Dir. On success the caller owns that folder and has to
// remove it; when extract fails, the half-filled folder is removed here.
base::Result<std::string> Updater::unpack(std::string_view zip, const Family& f) const {
  if (base::Error err = updater::MkdirAll(o_.Dir, 0700)) return base::Fail(err);
  auto made = platform::MakeTempDir(o_.Dir, "unpack-" + f.Key + "-", 0700);
  if (!made) return base::Fail(made.error());
  std::string folder = *made;
  if (base::Error err = extract(zip, folder, f.Folders)) {
    (void)updater::RemoveAll(folder);
    return base::Fail(err);
  }
  return folder;
}

// Unpacks the zip just to read its main .toc; the folder goes again whether or not the version
// matches, and apply unpacks anew when it installs.
base::Error Updater::prove(const candidate& c, std::string_view zip) {
  auto folder = unpack(zip, *c.family);
  if (!folder) return folder.error();
  TocVersion got = ReadVersion(*folder, c.family->Main());
  (void)updater::RemoveAll(*folder);
  if (!got.Found || got.Version != c.version)
    return base::Errorf("the zip's %s.toc says version %q, not the %q its tag names",
                        c.family->Main(), got.Version, c.version);
  return {};
}

// A failed signature or content check rejects the tag, while a failed download does not, so a
// later check can fetch the same release again.
base::Error Updater::stage(const base::Context& ctx, const candidate& c) {
  if (o_.PublicKey.empty()) return ErrNoKey;
  const Family& f = *c.family;
  // The same tag already staged costs no download. If the .json is there but the zip is gone, both
  // files are fetched again.
  if (auto st = readStaged(f); st && st->Tag == c.tag && updater::Lexists(path(f, ".zip")))
    return {};
  auto zip = feed_.Fetch(ctx, c.zip);
  if (!zip) return zip.error();
  auto sig = feed_.Fetch(ctx, c.sig);
  if (!sig) return sig.error();
  if (base::Error err = updater::Verify(o_.PublicKey, *zip, *sig)) {
    reject(c.tag);
    return base::Errorf("%s: %w", c.tag, err);
  }
  if (base::Error err = prove(c, *zip)) {
    reject(c.tag);
    return base::Errorf("%s: %w", c.tag, err);
  }
  if (base::Error err = updater::MkdirAll(o_.Dir, 0700)) return err;
  // The old files go first and the .json is written last. readStaged goes by the .json, so a write
  // that stops halfway leaves nothing that counts as staged.
  clearStaged(f);
  base::JsonWriter w;
  w.BeginObject().Key("tag").String(c.tag).Key("version").String(c.version).EndObject();
  if (base::Error err = updater::WriteFileMode(path(f, ".zip"), *zip, 0600)) return err;
  if (base::Error err = updater::WriteFileMode(path(f, ".zip.minisig"), *sig, 0600)) return err;
  if (base::Error err = updater::WriteFileMode(path(f, ".json"), w.str(), 0600)) return err;
  o_.Log.Info("an addon release is ready to install", {{"tag", c.tag}, {"bytes", zip->size()}});
  return {};
}

// The .json alone decides whether a release is staged. A missing or unparsable file, a bad field
// or an empty version means none; the zip is not looked at until verifiedZip.
std::optional<Updater::staged> Updater::readStaged(const Family& f) const {
  if (o_.Dir.empty()) return std::nullopt;
  auto text = fileio::ReadFile(path(f, ".json"));
  if (!text) return std::nullopt;
  auto doc = base::jsonread::Parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  staged st;
  if (base::jsonread::String(*doc, "tag", &st.Tag) ||
      base::jsonread::String(*doc, "version", &st.Version) || st.Version.empty())
    return std::nullopt;
  return st;
}

void Updater::clearStaged(const Family& f) const {
  platform::FileSystem& fs = platform::SystemFileSystem();
  (void)fs.Remove(path(f, ".json"));
  (void)fs.Remove(path(f, ".zip"));
  (void)fs.Remove(path(f, ".zip.minisig"));
}

// Checks the signature over the bytes read here and returns those same bytes, so what unpack gets
// is what was verified, not a second read of a file that may have changed since staging.
base::Result<std::string> Updater::verifiedZip(const Family& f) const {
  if (o_.PublicKey.empty()) return base::Fail(ErrNoKey);
  auto zip = fileio::ReadFile(path(f, ".zip"));
  if (!zip) return zip;
  auto sig = fileio::ReadFile(path(f, ".zip.minisig"));
  if (!sig)
    return base::Fail(base::Errorf("the waiting release has no signature: %w", sig.error()));
  if (base::Error err = updater::Verify(o_.PublicKey, *zip, *sig)) return base::Fail(err);
  return zip;
}

}  // namespace qv::addonupdater
