// The addon updater: keeps the game addon current in every game install
// that already holds it, and installs it into one install on request.
//
//   auto up = addonupdater::New({.Dir = dirs.Update + "/addons", .PublicKey = key,
//                                .Installs = [&] { return app.InstallPaths(); }});
//   if (up->Due(now)) tasks.Go([&] { up->Tick(ctx, now); });  // one at a time
//   base::Error err = up->Install(ctx, installPath);     // the window's button
//   addonupdater::InstallView v = up->View(installPath, lastLogActivity);
//
// For each family (families.h) a timed pass reads the newest release from
// the feed at most every `Every`, proves it (the minisign signature and the
// version in the zip's .toc against the tag), stages it in `Dir`, and once a
// minute while something is staged installs it into each install that
// needs it and where the game is closed. Only installs whose
// Interface/AddOns/Quorvane/Quorvane.toc opens take part; folders that are
// links or source checkouts are never replaced. A failed swap puts that
// install on a one-hour back-off for that tag.
//
// Files in Dir (made 0700; files 0600):
//   <key>.json          {"tag":"...","version":"..."}: the staged release
//   <key>.zip           the release zip as downloaded
//   <key>.zip.minisig   its signature as downloaded
//   installed.json      {"<install>":{"<key>":{"version":"...","at":"RFC 3339"}}},
//                       replaced atomically
//   unpack-<key>-<digits>/  one unpacked release while it is proven or installed
//
// Locks: `run` is held for a whole timed pass and a whole Install; `mu`
// only for short reads and writes of the tables (and while installed.json
// is written). `run` comes before `mu`. `Installs` and `Processes` are
// called with `run` held, `Enabled` with no lock, `Now` with `mu` held.
// Records carry `component` = "addonupdater".
//
// May use: base, platform/fileid, platform/process, platform/syserr, client, fileio, logging,
// updater.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/addonupdater/archive.h"
#include "companion/internal/addonupdater/families.h"
#include "companion/internal/client/transport.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/updater/updater.h"

namespace qv::addonupdater {

// "addonupdater: this build has no minisign public key, so it installs no addon".
extern const base::Error ErrNoKey;
// "addonupdater: the game is running".
extern const base::Error ErrGameRunning;
// "addonupdater: the release could not be downloaded or verified" (wraps its cause).
extern const base::Error ErrReleaseUnavailable;
// "addonupdater: no signed addon release was found".
extern const base::Error ErrNoRelease;

struct Options {
  std::string Dir;                                     // the updater's own folder
  std::string FeedBase;                                // default updater::DefaultFeedBase()
  std::shared_ptr<client::Transport> HTTP;             // default updater::DefaultHTTP()
  logging::Logger Log;                                 // default discards
  std::string PublicKey;                               // empty: nothing is staged or installed
  std::function<std::vector<std::string>()> Installs;  // default: none
  std::function<bool()> Enabled;                       // default: always
  std::function<base::Result<std::vector<Proc>>()> Processes;  // default ListProcesses
  std::function<base::Time()> Now;                             // default base::Now
  base::Duration Every{};                                      // feed check; 0 or less: 6 hours
  base::Duration ApplyEvery{};                                 // apply pass; 0 or less: 1 minute
};

// One family in one install, as the window shows it.
struct FamilyView {
  bool Present = false;  // the family's main .toc opens
  std::string Version;   // read from it
  std::string Ready;     // a staged version that waits for this install
  bool Fresh = false;    // the updater installed the present version since the game last ran
};

struct InstallView {
  FamilyView Addon;
  FamilyView Data;
};

// The addon updater as the application service drives it; Updater is the
// real one, and the service's tests put a fake in its place. Each method is
// Updater's, below.
class Keeper {
 public:
  virtual ~Keeper() = default;
  virtual bool Due(base::Time now) = 0;
  virtual void Tick(const base::Context& ctx, base::Time now) = 0;
  virtual bool Keyed() const = 0;
  virtual base::Error Install(const base::Context& ctx, const std::string& install) = 0;
  virtual InstallView View(const std::string& install, base::Time since) = 0;
  // The version of `<addons>/<folder>/<folder>.toc` (ReadVersion).
  virtual TocVersion InstalledVersion(const std::string& addons, const std::string& folder) = 0;
};

class Updater : public Keeper {
 public:
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Whether a Tick at `now` may have work: a key, Enabled, and the feed
  // check or the apply interval due. Takes only `mu`.
  bool Due(base::Time now) override;
  // One timed pass at `now` (the time Due was given); failures are logged.
  void Tick(const base::Context& ctx, base::Time now) override;

  // Whether a public key is set.
  bool Keyed() const override { return !o_.PublicKey.empty(); }
  // Installs the feed's newest release of every family into one install,
  // whatever version is there. Errors: ErrNoKey, ErrGameRunning,
  // ErrReleaseUnavailable wrapping a failed manifest request or staging,
  // ErrNoRelease, and for the addon family the staged zip's signature
  // check, unpacking or swap error unchanged. A data failure is only logged.
  base::Error Install(const base::Context& ctx, const std::string& install) override;
  // What each family has in the install and whether an update waits there.
  InstallView View(const std::string& install, base::Time since) override;
  TocVersion InstalledVersion(const std::string& addons, const std::string& folder) override {
    return addonupdater::ReadVersion(addons, folder);
  }

 private:
  friend std::unique_ptr<Updater> New(Options o);
  explicit Updater(Options o);

  struct candidate {
    const Family* family;
    std::string tag, version;
    updater::Asset zip, sig;
  };
  struct staged {
    std::string Tag, Version;
  };
  struct record {
    std::string Version;
    base::Time At;
  };
  enum class pass { kNone, kCheck, kApply };

  pass due(base::Time now);
  bool anyStaged() const;
  bool eligible(const Family& f, const std::string& install) const;
  std::vector<std::string> needs(const Family& f, const std::string& version) const;
  base::Error refresh(const base::Context& ctx);
  base::Result<std::vector<std::optional<candidate>>> candidates(
      const base::Context& ctx, const std::vector<const Family*>& families) const;
  std::optional<candidate> pick(const Family& f, const updater::Release& rel) const;
  base::Error stage(const base::Context& ctx, const candidate& c);
  base::Error prove(const candidate& c, std::string_view zip);
  base::Result<std::string> unpack(std::string_view zip, const Family& f) const;
  std::optional<staged> readStaged(const Family& f) const;
  void clearStaged(const Family& f) const;
  base::Result<std::string> verifiedZip(const Family& f) const;
  void apply(const base::Context& ctx);
  staged newest(const base::Context& ctx, const staged& st, const Family& f);
  void install(const Family& f, const std::string& install, const std::string& folder,
               const std::string& tag, const std::string& version);
  bool running(const std::string& install);
  bool backedOff(const std::string& install, const std::string& tag);
  bool isRejected(const std::string& tag);
  void reject(const std::string& tag);
  void sayWaiting(const std::string& install, const std::string& version);
  void clearWaiting(const std::string& install, const std::string& version);
  void sayNotNewer(const Family& f, const std::string& version);
  void recordInstalled(const std::string& install, const std::string& version, const Family& f);
  std::optional<record> recorded(const std::string& install, const std::string& key);
  void loadRecords();
  base::Error installOne(const base::Context& ctx, const candidate& c, const std::string& install);
  std::string path(const Family& f, std::string_view suffix) const;

  Options o_;
  updater::Feed feed_;
  std::mutex run_;
  std::mutex mu_;
  base::Time lastPoll_;
  base::Time lastLook_;
  std::map<std::string, base::Time> backoff_;
  std::set<std::string> rejected_;
  std::set<std::string> waitSaid_;
  bool listFailed_ = false;
  std::map<std::string, std::map<std::string, record>> recs_;
};

// The updater with its defaults filled in and installed.json loaded (a
// missing or unreadable file gives an empty table). Cannot fail.
std::unique_ptr<Updater> New(Options o);

// How long a failed swap holds back that install and tag.
inline constexpr base::Duration kBackoff = std::chrono::hours(1);

}  // namespace qv::addonupdater
