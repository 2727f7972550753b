// The updater's small tables (back-offs, rejected tags, waiting notes, the
// process-list state) and installed.json:
//   {"<install>":{"<key>":{"version":"1.4.0","at":"2026-12-19T10:00:00Z"}}}
// compact, keys in ascending byte order, replaced atomically (0600).
#include "base/format.h"
#include "base/json.h"
#include "base/jsonread.h"
#include "companion/internal/addonupdater/addonupdater.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/updater/files.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addonupdater {

// A list that cannot be read counts as a running game, so files are never replaced on a guess.
// Listing and logging happen outside mu_, which guards only the flag.
bool Updater::running(const std::string& install) {
  auto procs = o_.Processes();
  if (!procs) {
    bool first;
    {
      std::lock_guard lock(mu_);
      // Test and set share one lock, so of several callers failing at once only one logs the
      // warning.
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
    // A success re-arms the warning for the next run of failures.
    listFailed_ = false;
  }
  return GameRunning(install, *procs);
}

bool Updater::backedOff(const std::string& install, const std::string& tag) {
  std::lock_guard lock(mu_);
  auto it = backoff_.find(install + "|" + tag);
  // Expired entries stay in the map and simply no longer hold. At the exact end time Before is
  // false, so the back-off is already over.
  return it != backoff_.end() && o_.Now().Before(it->second);
}

// Keyed by tag alone, so a rejected release is rejected for every install, unlike a back-off,
// which belongs to one install and tag.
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
    // insert reports false when the key was already there, so this both asks and marks in one
    // step.
    said = !waitSaid_.insert(install + "|" + version).second;
  }
  if (!said)
    o_.Log.Info("an addon update is waiting for the game to close",
                {{"install", install}, {"version", version}});
}

// Must build the same key as sayWaiting; once it is erased, a later wait for that version is
// logged again.
void Updater::clearWaiting(const std::string& install, const std::string& version) {
  std::lock_guard lock(mu_);
  waitSaid_.erase(install + "|" + version);
}

// Finds the highest version among the eligible installs: with 1.3.0 and 1.9.0 it names 1.9.0.
// Installs without a readable version are passed over, and if none is left nothing is logged.
void Updater::sayNotNewer(const Family& f, const std::string& version) {
  std::string highest;
  for (const std::string& install : o_.Installs()) {
    if (!eligible(f, install)) continue;
    TocVersion have = ReadVersion(AddonsDir(install), f.Main());
    if (!have.Found || have.Version.empty()) continue;
    if (highest.empty() || f.Newer(have.Version, highest)) highest = have.Version;
  }
  if (!highest.empty())
    o_.Log.Info(base::Sprintf("%s %s is not newer than the installed %s; nothing to install", f.Key,
                              version, highest));
}

void Updater::recordInstalled(const std::string& install, const std::string& version,
                              const Family& f) {
  base::Error err;
  {
    // The lock is held through the write, so a slower caller cannot put an older table over a
    // newer file. The table in memory changes first and keeps the entry even if the write fails.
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
      err = fileio::WriteAtomic(platform::JoinPath(o_.Dir, "installed.json"), w.str(),
                                {".installed-", ".json"});
  }
  // A "does not exist" error is dropped without a warning.
  if (err && !platform::IsNotExist(err))
    o_.Log.Warn("could not remember the install", {{"err", err}});
}

// Returns a copy, which stays valid after the lock is released.
std::optional<Updater::record> Updater::recorded(const std::string& install,
                                                 const std::string& key) {
  std::lock_guard lock(mu_);
  auto i = recs_.find(install);
  if (i == recs_.end()) return std::nullopt;
  auto k = i->second.find(key);
  if (k == i->second.end()) return std::nullopt;
  return k->second;
}

// Fills a local table and moves it into recs_ only when every entry reads well; one bad entry
// discards the whole file and leaves recs_ as it was. It takes no lock itself, so it must not run
// beside other users of recs_.
void Updater::loadRecords() {
  if (o_.Dir.empty()) return;
  auto text = fileio::ReadFile(platform::JoinPath(o_.Dir, "installed.json"));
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
