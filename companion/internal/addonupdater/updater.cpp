// The timed passes of the addon updater.
//
// Tick: due() picks the pass under mu (the times are set when it is
// chosen, so a failed check waits a whole Every); then, under run, a check
// pass runs refresh() and apply(), an apply pass apply() alone.
//
// refresh: the newest release of each family; one that an eligible install
// needs and that is not rejected is staged (downloaded, signature checked,
// unpacked and its main .toc compared with the tag); one that no install
// needs clears the family's staged files.
//
// apply, per family with a staged release: the needing installs that are
// neither backed off nor running the game are ready; the feed is read again
// (a newer release replaces the staged one); the staged zip is verified
// again, unpacked once and swapped into each ready install that still needs
// it; the staged files go once no install needs that version.
#include <algorithm>

#include "base/format.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/updater/files.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::addonupdater {

// stage and verifiedZip return this before they touch the feed or the disk; due and Due report no
// pass at all without a key.
const base::Error ErrNoKey = base::Error::New(
    "addonupdater: this build has no minisign public key, so it installs no addon");
const base::Error ErrGameRunning = base::Error::New("addonupdater: the game is running");
const base::Error ErrReleaseUnavailable =
    base::Error::New("addonupdater: the release could not be downloaded or verified");
const base::Error ErrNoRelease =
    base::Error::New("addonupdater: no signed addon release was found");

namespace {

// Points into Families() in its own order, so slot i of what candidates returns belongs to
// Families()[i].
std::vector<const Family*> allFamilies() {
  std::vector<const Family*> out;
  for (const Family& f : Families()) out.push_back(&f);
  return out;
}

}  // namespace

// Fills the gaps in the options before the updater is built, since the constructor copies feed
// settings out of them. An empty PublicKey is not filled in and keeps the timed passes off.
std::unique_ptr<Updater> New(Options o) {
  if (o.FeedBase.empty()) o.FeedBase = updater::DefaultFeedBase();
  if (!o.HTTP) o.HTTP = updater::DefaultHTTP();
  o.Log = o.Log.With({{"component", "addonupdater"}});
  // Without a source of installs the list is empty, so needs finds no takers and nothing is
  // downloaded.
  if (!o.Installs) o.Installs = [] { return std::vector<std::string>{}; };
  if (!o.Enabled) o.Enabled = [] { return true; };
  if (!o.Processes) o.Processes = ListProcesses;
  if (!o.Now) o.Now = [] { return base::Now(); };
  if (o.Every <= base::Duration::zero()) o.Every = std::chrono::hours(6);
  if (o.ApplyEvery <= base::Duration::zero()) o.ApplyEvery = std::chrono::minutes(1);
  std::unique_ptr<Updater> u(new Updater(std::move(o)));
  u->loadRecords();
  return u;
}

// feed_ is built from o_ because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so o_ has to be declared before feed_.
Updater::Updater(Options o) : o_(std::move(o)), feed_{o_.FeedBase, o_.HTTP} {}

// The family's key plus the suffix inside Dir: key "addon" with ".zip.minisig" gives
// "addon.zip.minisig".
std::string Updater::path(const Family& f, std::string_view suffix) const {
  return platform::JoinPath(o_.Dir, f.Key + std::string(suffix));
}

// --- Timing ---

bool Updater::Due(base::Time now) {
  // A look without side effects: unlike due() it moves neither time and does not ask whether
  // anything is staged. It can therefore say true for a Tick that then finds nothing to apply.
  if (o_.PublicKey.empty() || !o_.Enabled()) return false;
  std::lock_guard lock(mu_);
  return lastPoll_.IsZero() || now.Sub(lastPoll_) >= o_.Every ||
         now.Sub(lastLook_) >= o_.ApplyEvery;
}

Updater::pass Updater::due(base::Time now) {
  if (o_.PublicKey.empty() || !o_.Enabled()) return pass::kNone;
  {
    std::lock_guard lock(mu_);
    if (lastPoll_.IsZero() || now.Sub(lastPoll_) >= o_.Every) {
      // A check pass ends with an apply, so both times move. With the default intervals a check at
      // 10:00 is followed by an apply look at 10:01 and the next check at 16:00.
      lastPoll_ = lastLook_ = now;
      return pass::kCheck;
    }
    if (now.Sub(lastLook_) < o_.ApplyEvery) return pass::kNone;
    // The time moves even if nothing is staged, which limits the look at the staged files to one
    // per ApplyEvery.
    lastLook_ = now;
  }
  // The files are read after mu_ is released, so the lock is not held during disk access.
  return anyStaged() ? pass::kApply : pass::kNone;
}

// due() claims the pass before run_ is taken, so a second Tick at the same moment finds nothing
// due instead of repeating the work. A failed check still goes on to apply, because a release
// staged earlier can be installed without it.
void Updater::Tick(const base::Context& ctx, base::Time now) {
  pass p = due(now);
  if (p == pass::kNone) return;
  std::lock_guard lock(run_);
  if (p == pass::kCheck)
    if (base::Error err = refresh(ctx))
      o_.Log.Warn("the addon update check failed", {{"err", err}});
  apply(ctx);
}

bool Updater::anyStaged() const {
  for (const Family& f : Families())
    if (readStaged(f)) return true;
  return false;
}

// --- Who needs what ---

bool Updater::eligible(const Family& f, const std::string& install) const {
  // The main addon decides for every family: an install without its .toc gets no data either. A
  // development copy of the main addon, or of the family's own main folder, keeps the install out.
  std::string addons = AddonsDir(install);
  if (!ReadVersion(addons, AddonFamily.Main()).Found) return false;
  if (isDevCopy(platform::JoinPath(addons, AddonFamily.Main()))) return false;
  return !isDevCopy(platform::JoinPath(addons, f.Main()));
}

// Reads the versions from disk at each call, so asking again after a swap tells which installs are
// still behind.
std::vector<std::string> Updater::needs(const Family& f, const std::string& version) const {
  std::vector<std::string> out;
  for (const std::string& install : o_.Installs()) {
    if (!eligible(f, install)) continue;
    TocVersion have = ReadVersion(AddonsDir(install), f.Main());
    // A missing family folder counts as a need; that is how an install holding just the main addon
    // gets the data family.
    if (!have.Found || f.Newer(version, have.Version)) out.push_back(install);
  }
  return out;
}

// --- The feed check ---

base::Error Updater::refresh(const base::Context& ctx) {
  // A feed error for one family returns before any family is handled, so nothing is staged or
  // cleared on half an answer.
  auto cands = candidates(ctx, allFamilies());
  if (!cands) return cands.error();
  for (size_t i = 0; i < cands->size(); ++i) {
    const Family& f = Families()[i];
    const std::optional<candidate>& c = (*cands)[i];
    if (!c) {
      o_.Log.Info("the update check found no signed " + f.Key + " release");
    } else if (!needs(f, c->version).empty()) {
      // The tag failed its checks earlier in this process; staging it again would download the
      // same zip at each check.
      if (isRejected(c->tag)) continue;
      // A release that could not be staged is logged and the loop goes on, so one family does not
      // hold back the next.
      if (base::Error err = stage(ctx, *c))
        o_.Log.Warn("the " + f.Key + " release " + c->tag + " was not taken", {{"err", err}});
    } else {
      o_.Log.Info("the " + f.Key + " is up to date everywhere", {{"newest", c->version}});
      clearStaged(f);
    }
  }
  return {};
}

// --- The apply pass ---

void Updater::apply(const base::Context& ctx) {
  for (const Family& f : Families()) {
    std::optional<staged> st = readStaged(f);
    if (!st) continue;
    std::vector<std::string> need = needs(f, st->Version);
    if (need.empty()) {
      sayNotNewer(f, st->Version);
      clearStaged(f);
      continue;
    }
    std::vector<std::string> ready;
    for (const std::string& install : need) {
      // The back-off belongs to an install and a tag together, so a release with another tag is
      // not held back by it.
      if (backedOff(install, st->Tag)) continue;
      if (running(install)) {
        sayWaiting(install, st->Version);
        continue;
      }
      clearWaiting(install, st->Version);
      ready.push_back(install);
    }
    // Leaving here while the game runs or every install is backed off avoids reading the feed at
    // each apply pass.
    if (ready.empty()) continue;

    staged now = newest(ctx, *st, f);
    // The version may have changed in newest, so the needs are worked out again for the one that
    // will be installed.
    std::vector<std::string> need2 = needs(f, now.Version);
    if (need2.empty()) {
      sayNotNewer(f, now.Version);
      clearStaged(f);
      continue;
    }
    std::vector<std::string> targets;
    // need2 can hold installs that are backed off or running the game, and ready can hold some
    // that no longer need the release; the targets are those in both.
    for (const std::string& install : ready)
      if (std::find(need2.begin(), need2.end(), install) != need2.end()) targets.push_back(install);
    if (targets.empty()) continue;

    auto zip = verifiedZip(f);
    if (!zip) {
      o_.Log.Warn("the waiting addon release was dropped", {{"err", zip.error()}});
      clearStaged(f);
      continue;
    }
    auto folder = unpack(*zip, f);
    if (!folder) {
      o_.Log.Warn("the waiting addon release was dropped", {{"err", folder.error()}});
      clearStaged(f);
      continue;
    }
    for (const std::string& install : targets) {
      // Cancellation is looked at between installs, so a swap under way is not cut off here. The
      // release stays staged for the installs left over.
      if (ctx.Done()) break;
      // The game may have been started since the first look, for instance during a download in
      // newest.
      if (running(install)) continue;
      this->install(f, install, *folder, now.Tag, now.Version);
    }
    (void)updater::RemoveAll(*folder);
    // The files stay while an install still needs this version, such as one that is backed off or
    // running the game.
    if (needs(f, now.Version).empty()) clearStaged(f);
  }
}

Updater::staged Updater::newest(const base::Context& ctx, const staged& st, const Family& f) {
  auto cands = candidates(ctx, {&f});
  if (!cands) {
    o_.Log.Warn(
        "could not re-read the release feed before installing; using the one that was staged",
        {{"staged", st.Version}, {"err", cands.error()}});
    return st;
  }
  // One family was asked for, so there is exactly one slot and front() exists.
  const std::optional<candidate>& c = cands->front();
  // The feed's release has to be newer, not just different, so an older one put back in the feed
  // does not replace the staged one.
  if (c && f.Newer(c->version, st.Version) && !isRejected(c->tag)) {
    if (base::Error err = stage(ctx, *c)) {
      o_.Log.Warn(
          "the " + f.Key + " release " + c->tag + " was not taken; using the one that was staged",
          {{"err", err}});
      return st;
    }
    // The tag and version are read back from the .json, so they go with the zip that verifiedZip
    // will open next.
    if (auto fresh = readStaged(f)) {
      o_.Log.Info(base::Sprintf("a newer %s release, %s, replaces the staged %s", f.Key,
                                fresh->Version, st.Version));
      return *fresh;
    }
  }
  return st;
}

void Updater::install(const Family& f, const std::string& install, const std::string& folder,
                      const std::string& tag, const std::string& version) {
  // The version is read once more right before the swap; an install brought up to date in the
  // meantime is left alone.
  TocVersion have = ReadVersion(AddonsDir(install), f.Main());
  if (have.Found && !f.Newer(version, have.Version)) {
    o_.Log.Info(base::Sprintf("%s %s is not newer than the installed %s; nothing to install", f.Key,
                              version, have.Version),
                {{"install", install}});
    return;
  }
  if (base::Error err = replace(AddonsDir(install), folder, f.Folders, version, o_.Log)) {
    {
      std::lock_guard lock(mu_);
      // The hour starts at the time of the failure, not at the time the pass was given. mu_ covers
      // just the map, not the file work in replace.
      backoff_[install + "|" + tag] = o_.Now().Add(kBackoff);
    }
    // A link or a source checkout is a setup that replace refuses, so it is logged as information;
    // it backs off like other failures.
    if (err.Is(errLinkedFolder))
      o_.Log.Info("an addon folder is a link or a source checkout, so it was not updated",
                  {{"install", install}, {"err", err}});
    else
      o_.Log.Warn(base::Sprintf("the %s update to %s could not be installed in %s; the folder was "
                                "left as it was",
                                f.Key, version, install),
                  {{"err", err}});
    return;
  }
  recordInstalled(install, version, f);
  o_.Log.Info(base::Sprintf("installed the %s %s in %s", f.Key, version, install),
              {{"install", install}});
}

}  // namespace qv::addonupdater
