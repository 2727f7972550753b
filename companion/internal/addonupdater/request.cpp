// Install on request and the per-install view.
//
// Install: no key -> ErrNoKey; then under run: the game check, the feed's
// newest release of both families (the first error ends it), and for each
// family with a release: stage (reusing a staged zip of the same tag),
// verify the staged zip, unpack, swap, remove the unpack folder, record. No
// eligibility, version, back-off or rejection test applies here.
#include "base/format.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/updater/files.h"

namespace qv::addonupdater {

base::Error Updater::installOne(const base::Context& ctx, const candidate& c,
                                const std::string& target) {
  const Family& f = *c.family;
  if (base::Error err = stage(ctx, c)) return base::Errorf("%w: %w", ErrReleaseUnavailable, err);
  auto zip = verifiedZip(f);
  if (!zip) return zip.error();
  auto folder = unpack(*zip, f);
  if (!folder) return folder.error();
  base::Error err = replace(AddonsDir(target), *folder, f.Folders, c.version, o_.Log);
  (void)updater::RemoveAll(*folder);
  if (err) return err;
  recordInstalled(target, c.version, f);
  o_.Log.Info(base::Sprintf("installed the %s %s in %s", f.Key, c.version, target),
              {{"install", target}});
  return {};
}

base::Error Updater::Install(const base::Context& ctx, const std::string& target) {
  if (o_.PublicKey.empty()) return ErrNoKey;
  std::lock_guard lock(run_);
  if (running(target)) return ErrGameRunning;
  std::vector<const Family*> families;
  for (const Family& f : Families()) families.push_back(&f);
  auto cands = candidates(ctx, families);
  if (!cands) return base::Errorf("%w: %w", ErrReleaseUnavailable, cands.error());
  if (!cands->front()) return ErrNoRelease;
  for (const std::optional<candidate>& c : *cands) {
    if (!c) continue;
    if (base::Error err = installOne(ctx, *c, target)) {
      o_.Log.Warn("the " + c->family->Key + " could not be installed",
                  {{"install", target}, {"err", err}});
      if (c->family == &Families().front()) return err;
    }
  }
  for (const Family& f : Families()) {
    auto st = readStaged(f);
    if (st && needs(f, st->Version).empty()) clearStaged(f);
  }
  return {};
}

InstallView Updater::View(const std::string& install, base::Time since) {
  InstallView view;
  for (const Family& f : Families()) {
    FamilyView& v = &f == &Families().front() ? view.Addon : view.Data;
    TocVersion have = ReadVersion(AddonsDir(install), f.Main());
    v.Present = have.Found;
    v.Version = have.Version;
    if (auto st = readStaged(f); st && eligible(f, install) && !backedOff(install, st->Tag) &&
                                 (!have.Found || f.Newer(st->Version, have.Version)))
      v.Ready = st->Version;
    if (auto rec = recorded(install, f.Key);
        rec && have.Found && rec->Version == have.Version && !since.After(rec->At))
      v.Fresh = true;
  }
  return view;
}

}  // namespace qv::addonupdater
