// World of Warcraft installs on disk: finding the served flavor's installs,
// checking a folder the user picked, and reading one install's facts.
//
//   for (const wow::Install& in : wow::Detect()) ...      // the usual locations
//   auto picked = wow::Pick(folder);
//   if (const wow::Refusal* r = picked.error().As<wow::Refusal>()) page(r->Words());
//   auto on = install.AdvancedLogging();                  // from WTF/Config.wtf
//
// An install is a folder holding a `WTF` folder. Its flavor comes from the
// product code in its `.flavor.info` ("wowf" is the one served, in
// `_forever_`), else from its folder name. Nothing here writes to the
// game's folders or keeps state; any thread may call it.
//
// May use: base, platform/fileid, platform/syserr, copygen, fileio, paths.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "companion/internal/paths/paths.h"

namespace qv::wow {

// "that folder is not a World of Warcraft install: pick the folder that
// contains WTF and Logs, such as _forever_"
extern const base::Error ErrNotInstall;

struct Install {
  std::string Path;     // the install folder
  std::string Flavor;   // e.g. "_forever_"
  std::string Logs;     // Path/Logs
  std::string WTF;      // Path/WTF
  std::string Product;  // from .flavor.info, lower case; may be empty

  // Whether the install is of the served flavor: by its product code when
  // it has one, else by its folder name (letter case ignored).
  bool Forever() const;

  // WTF/Config.wtf.
  std::string AdvancedLoggingPath() const;
  // Whether Config.wtf holds `SET advancedCombatLogging "1"` (the first
  // line of exactly three fields "SET", "advancedCombatLogging", value
  // decides). No such line: false. Errors: "read %s: %w"; a line longer
  // than 64 KiB.
  base::Result<bool> AdvancedLogging() const;

  // The account folders of WTF/Account (but the account-wide
  // `SavedVariables`), sorted. Errors: "read %s: %w".
  base::Result<std::vector<std::string>> Accounts() const;

  // <account>/SavedVariables/<addon>.lua for each account folder, in order.
  // Errors: Accounts's.
  base::Result<std::vector<std::string>> SavedVariables(const std::string& addon) const;

  friend bool operator==(const Install&, const Install&) = default;
};

// {"path","flavor","logs","wtf"[,"product"]}.
void Write(base::JsonWriter& w, const Install& install);

// A folder of another flavor, refused. Carried by an error
// (`err.As<Refusal>()`) whose text is Error().
struct Refusal {
  std::string Folder;  // the refused install's Flavor
  std::string Path;    // the refused install's Path
  bool Known = false;  // the only install found, of a flavor with a display name

  // "not a Forever variant: <Path>".
  std::string Error() const;
  // The sentence for the user: "That is Retail. Quorvane runs on WoW
  // Forever; pick its _forever_ folder." when Known, else the second
  // sentence alone.
  std::string Words() const;
};

// A served flavor's folder without its WTF folder, which the game makes when
// it first starts: carried by an error (`err.As<MissingWTF>()`) whose text
// is Error().
struct MissingWTF {
  std::string Path;  // the served flavor's folder, e.g. ".../_forever_"

  // "no WTF folder in <Path>".
  std::string Error() const;
  // The sentence for the user: "There is no WTF folder in <Path>. The game
  // makes it when it first starts: start WoW Forever once, then pick the
  // folder again."
  std::string Words() const;
};

// The display name of a flavor folder ("_retail_" -> "Retail"); any other
// folder unchanged. Letter case must match.
std::string FlavorName(const std::string& folder);
// Whether the folder is the served flavor's, letter case ignored.
bool IsForever(const std::string& folder);

// The usual install locations, in order: ProgramFiles(x86) and
// ProgramFiles joined with "World of Warcraft", then the fixed
// "C:\Program Files (x86)\World of Warcraft". On Linux, where those
// variables are unset, the same folders inside the default Wine prefix
// under HOME; on Windows HOME is never looked at.
std::vector<std::string> Candidates(const paths::Getenv& getenv = paths::SystemGetenv);
// The same for Windows (`windows`) or Linux, whichever this build is for.
std::vector<std::string> CandidatesFor(const paths::Getenv& getenv, bool windows);

// The served installs of the usual locations, each path once.
std::vector<Install> Detect(const paths::Getenv& getenv = paths::SystemGetenv);
// The same over given locations.
std::vector<Install> DetectIn(const std::vector<std::string>& locations);

// The served installs at `root` and one level below, by path.
std::vector<Install> Scan(const std::string& root);
// Every install there, of any flavor, by path.
std::vector<Install> ScanAll(const std::string& root);

// The served installs of a folder. Errors: "open %s: %w"; a Refusal (typed)
// when it holds only other flavors; a MissingWTF (typed) when it holds no
// install but is, or directly holds, a served flavor's folder (by name);
// ErrNotInstall.
base::Result<std::vector<Install>> Pick(const std::string& folder);

// The describing of one folder as an install (without checking it is one).
Install InstallAt(const std::string& folder);

// The latest modification time among the regular files of the install's
// Logs folder; `Any` false when there is none or Logs cannot be listed.
struct Activity {
  base::Time At;
  bool Any = false;
};
Activity LastActivity(const Install& install);

}  // namespace qv::wow
