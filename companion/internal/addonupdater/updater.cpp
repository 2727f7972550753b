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
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/updater/files.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addonupdater {

const base::Error ErrNoKey = base::Error::New(
    "addonupdater: this build has no minisign public key, so it installs no addon");
const base::Error ErrGameRunning = base::Error::New("addonupdater: the game is running");
const base::Error ErrReleaseUnavailable =
    base::Error::New("addonupdater: the release could not be downloaded or verified");
const base::Error ErrNoRelease =
    base::Error::New("addonupdater: no signed addon release was found");

namespace {

std::string randomDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

std::vector<const Family*> allFamilies() {
  std::vector<const Family*> out;
  for (const Family& f : Families()) out.push_back(&f);
  return out;
}

}  // namespace

std::unique_ptr<Updater> New(Options o) {
  if (o.FeedBase.empty()) o.FeedBase = updater::DefaultFeedBase();
  if (!o.HTTP) o.HTTP = updater::DefaultHTTP();
  o.Log = o.Log.With({{"component", "addonupdater"}});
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

Updater::Updater(Options o) : o_(std::move(o)), feed_{o_.FeedBase, o_.HTTP} {}

std::string Updater::path(const Family& f, std::string_view suffix) const {
  return o_.Dir + "/" + f.Key + std::string(suffix);
}

// --- Timing ---

bool Updater::Due(base::Time now) {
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
      lastPoll_ = lastLook_ = now;
      return pass::kCheck;
    }
    if (now.Sub(lastLook_) < o_.ApplyEvery) return pass::kNone;
    lastLook_ = now;
  }
  return anyStaged() ? pass::kApply : pass::kNone;
}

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
  std::string addons = AddonsDir(install);
  if (!ReadVersion(addons, AddonFamily.Main()).found) return false;
  if (isDevCopy(addons + "/" + AddonFamily.Main())) return false;
  return !isDevCopy(addons + "/" + f.Main());
}

std::vector<std::string> Updater::needs(const Family& f, const std::string& version) const {
  std::vector<std::string> out;
  for (const std::string& install : o_.Installs()) {
    if (!eligible(f, install)) continue;
    TocVersion have = ReadVersion(AddonsDir(install), f.Main());
    if (!have.found || f.Newer(version, have.version)) out.push_back(install);
  }
  return out;
}

// --- The feed ---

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
  for (const updater::Asset& a : rel.Assets)
    if (a.Name == zip->Name + ".minisig")
      return candidate{&f, rel.TagName, f.VersionOfTag(rel.TagName), *zip, a};
  return std::nullopt;
}

base::Result<std::vector<std::optional<Updater::candidate>>> Updater::candidates(
    const base::Context& ctx, const std::vector<const Family*>& families) const {
  std::vector<std::optional<candidate>> out;
  for (const Family* f : families) {
    auto rel = feed_.Latest(ctx, f->Key);
    if (!rel) return base::Fail(rel.error());
    if (!rel->TagName.starts_with(f->TagPrefix))
      out.push_back(std::nullopt);
    else
      out.push_back(pick(*f, *rel));
  }
  return out;
}

base::Error Updater::refresh(const base::Context& ctx) {
  auto cands = candidates(ctx, allFamilies());
  if (!cands) return cands.error();
  for (size_t i = 0; i < cands->size(); ++i) {
    const Family& f = Families()[i];
    const std::optional<candidate>& c = (*cands)[i];
    if (!c) {
      o_.Log.Info("the update check found no signed " + f.Key + " release");
    } else if (!needs(f, c->version).empty()) {
      if (isRejected(c->tag)) continue;
      if (base::Error err = stage(ctx, *c))
        o_.Log.Warn("the " + f.Key + " release " + c->tag + " was not taken", {{"err", err}});
    } else {
      o_.Log.Info("the " + f.Key + " is up to date everywhere", {{"newest", c->version}});
      clearStaged(f);
    }
  }
  return {};
}

// --- Staging ---

base::Result<std::string> Updater::unpack(std::string_view zip, const Family& f) const {
  if (base::Error err = updater::MkdirAll(o_.Dir, 0700)) return base::Fail(err);
  std::string folder;
  for (;;) {
    folder = o_.Dir + "/unpack-" + f.Key + "-" + randomDigits();
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return base::Fail(platform::PathError("mkdir", folder, errno));
  }
  if (base::Error err = extract(zip, folder, f.Folders)) {
    (void)updater::RemoveAll(folder);
    return base::Fail(err);
  }
  return folder;
}

base::Error Updater::prove(const candidate& c, std::string_view zip) {
  auto folder = unpack(zip, *c.family);
  if (!folder) return folder.error();
  TocVersion got = ReadVersion(*folder, c.family->Main());
  (void)updater::RemoveAll(*folder);
  if (!got.found || got.version != c.version)
    return base::Errorf("the zip's %s.toc says version %q, not the %q its tag names",
                        c.family->Main(), got.version, c.version);
  return {};
}

base::Error Updater::stage(const base::Context& ctx, const candidate& c) {
  if (o_.PublicKey.empty()) return ErrNoKey;
  const Family& f = *c.family;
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
  clearStaged(f);
  base::JsonWriter w;
  w.BeginObject().Key("tag").String(c.tag).Key("version").String(c.version).EndObject();
  if (base::Error err = updater::WriteFileMode(path(f, ".zip"), *zip, 0600)) return err;
  if (base::Error err = updater::WriteFileMode(path(f, ".zip.minisig"), *sig, 0600)) return err;
  if (base::Error err = updater::WriteFileMode(path(f, ".json"), w.str(), 0600)) return err;
  o_.Log.Info("an addon release is ready to install", {{"tag", c.tag}, {"bytes", zip->size()}});
  return {};
}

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
  ::unlink(path(f, ".json").c_str());
  ::unlink(path(f, ".zip").c_str());
  ::unlink(path(f, ".zip.minisig").c_str());
}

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
      if (backedOff(install, st->Tag)) continue;
      if (running(install)) {
        sayWaiting(install, st->Version);
        continue;
      }
      clearWaiting(install, st->Version);
      ready.push_back(install);
    }
    if (ready.empty()) continue;

    staged now = newest(ctx, *st, f);
    std::vector<std::string> need2 = needs(f, now.Version);
    if (need2.empty()) {
      sayNotNewer(f, now.Version);
      clearStaged(f);
      continue;
    }
    std::vector<std::string> targets;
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
      if (ctx.Done()) break;
      if (running(install)) continue;
      this->install(f, install, *folder, now.Tag, now.Version);
    }
    (void)updater::RemoveAll(*folder);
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
  const std::optional<candidate>& c = cands->front();
  if (c && f.Newer(c->version, st.Version) && !isRejected(c->tag)) {
    if (base::Error err = stage(ctx, *c)) {
      o_.Log.Warn(
          "the " + f.Key + " release " + c->tag + " was not taken; using the one that was staged",
          {{"err", err}});
      return st;
    }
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
  TocVersion have = ReadVersion(AddonsDir(install), f.Main());
  if (have.found && !f.Newer(version, have.version)) {
    o_.Log.Info(base::Sprintf("%s %s is not newer than the installed %s; nothing to install", f.Key,
                              version, have.version),
                {{"install", install}});
    return;
  }
  if (base::Error err = replace(AddonsDir(install), folder, f.Folders, version, o_.Log)) {
    {
      std::lock_guard lock(mu_);
      backoff_[install + "|" + tag] = o_.Now().Add(kBackoff);
    }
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

// --- Small tables ---

bool Updater::running(const std::string& install) {
  auto procs = o_.Processes();
  if (!procs) {
    bool first;
    {
      std::lock_guard lock(mu_);
      first = !listFailed_;
      listFailed_ = true;
    }
    if (first)
      o_.Log.Warn("could not list the running programs, so the game is assumed to be running",
                  {{"err", procs.error()}});
    return true;
  }
  {
    std::lock_guard lock(mu_);
    listFailed_ = false;
  }
  return GameRunning(install, *procs);
}

bool Updater::backedOff(const std::string& install, const std::string& tag) {
  std::lock_guard lock(mu_);
  auto it = backoff_.find(install + "|" + tag);
  return it != backoff_.end() && o_.Now().Before(it->second);
}

bool Updater::isRejected(const std::string& tag) {
  std::lock_guard lock(mu_);
  return rejected_.contains(tag);
}

void Updater::reject(const std::string& tag) {
  std::lock_guard lock(mu_);
  rejected_.insert(tag);
}

void Updater::sayWaiting(const std::string& install, const std::string& version) {
  bool said;
  {
    std::lock_guard lock(mu_);
    said = !waitSaid_.insert(install + "|" + version).second;
  }
  if (!said)
    o_.Log.Info("an addon update is waiting for the game to close",
                {{"install", install}, {"version", version}});
}

void Updater::clearWaiting(const std::string& install, const std::string& version) {
  std::lock_guard lock(mu_);
  waitSaid_.erase(install + "|" + version);
}

void Updater::sayNotNewer(const Family& f, const std::string& version) {
  std::string highest;
  for (const std::string& install : o_.Installs()) {
    if (!eligible(f, install)) continue;
    TocVersion have = ReadVersion(AddonsDir(install), f.Main());
    if (!have.found || have.version.empty()) continue;
    if (highest.empty() || f.Newer(have.version, highest)) highest = have.version;
  }
  if (!highest.empty())
    o_.Log.Info(base::Sprintf("%s %s is not newer than the installed %s; nothing to install", f.Key,
                              version, highest));
}

// --- Records ---

void Updater::recordInstalled(const std::string& install, const std::string& version,
                              const Family& f) {
  base::Error err;
  {
    std::lock_guard lock(mu_);
    recs_[install][f.Key] = {version, o_.Now()};
    base::JsonWriter w;
    w.BeginObject();
    for (const auto& [path, fams] : recs_) {
      w.Key(path).BeginObject();
      for (const auto& [key, rec] : fams)
        w.Key(key)
            .BeginObject()
            .Key("version")
            .String(rec.Version)
            .Key("at")
            .Time(rec.At)
            .EndObject();
      w.EndObject();
    }
    w.EndObject();
    err = updater::MkdirAll(o_.Dir, 0700);
    if (!err)
      err = fileio::WriteAtomic(o_.Dir + "/installed.json", w.str(), {".installed-", ".json"});
  }
  if (err && !platform::IsNotExist(err))
    o_.Log.Warn("could not remember the install", {{"err", err}});
}

std::optional<Updater::record> Updater::recorded(const std::string& install,
                                                 const std::string& key) {
  std::lock_guard lock(mu_);
  auto i = recs_.find(install);
  if (i == recs_.end()) return std::nullopt;
  auto k = i->second.find(key);
  if (k == i->second.end()) return std::nullopt;
  return k->second;
}

void Updater::loadRecords() {
  if (o_.Dir.empty()) return;
  auto text = fileio::ReadFile(o_.Dir + "/installed.json");
  if (!text) return;
  auto doc = base::jsonread::Parse(*text);
  if (!doc || !doc->is_object()) return;
  std::map<std::string, std::map<std::string, record>> recs;
  for (const auto& [install, fams] : doc->items()) {
    if (!fams.is_object()) return;
    for (const auto& [key, r] : fams.items()) {
      record rec;
      if (base::jsonread::String(r, "version", &rec.Version) ||
          base::jsonread::Time(r, "at", &rec.At))
        return;
      recs[install][key] = rec;
    }
  }
  recs_ = std::move(recs);
}

}  // namespace qv::addonupdater
