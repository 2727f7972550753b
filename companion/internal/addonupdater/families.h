// The addon families the companion installs and keeps updated, how their
// versions read and order, and whether the game runs from an install.
//
//   const addonupdater::Family& f = addonupdater::AddonFamily;
//   auto v = addonupdater::ReadVersion(addonupdater::AddonsDir(install), f.Main());
//   if (!v.found || f.Newer(f.VersionOfTag("addon-v1.4.0"), v.version)) ... install it ...
//   if (addonupdater::GameRunning(install, *procs)) ... wait ...
//
// May use: base, platform/fileid, platform/process, platform/syserr, client, fileio, logging,
// updater.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "companion/platform/process/process.h"

namespace qv::addonupdater {

using Proc = platform::Proc;

// One addon release family.
struct Family {
  std::string Key;                   // its name in the feed and in the records
  std::string TagPrefix;             // what its release tags begin with
  std::vector<std::string> Folders;  // the main folder first
  bool Dates = false;                // versions are dates

  const std::string& Main() const { return Folders.front(); }
  // The tag less TagPrefix (when it begins with it), then NormalizeVersion.
  std::string VersionOfTag(std::string_view tag) const;
  // Whether version a is newer than b (both normalised first). Dotted: an
  // empty a never is, an empty b always loses, else base::CompareVersions
  // (the self-updater's order). Dates: an a that is no date never is, a b that is no date
  // always loses, else the later day wins.
  bool Newer(std::string_view a, std::string_view b) const;
};

// `addon`: Quorvane, QuorvaneInbox; dotted versions, tags "addon-v...".
extern const Family AddonFamily;
// `data`: QuorvaneData; dated versions, tags "data-v...".
extern const Family DataFamily;
// AddonFamily, then DataFamily.
const std::vector<Family>& Families();

// Removes a UTF-8 byte-order mark, trims white space, then the first of the
// prefixes "addon-v", "data-v", "v", "V" that the text begins with, once.
std::string NormalizeVersion(std::string_view v);

// `<install>/Interface/AddOns`.
std::string AddonsDir(const std::string& install);

struct TocVersion {
  std::string Version;  // normalised; empty when no "## Version:" line
  bool Found = false;   // the .toc could be opened
};

// The version of `<addons>/<folder>/<folder>.toc`: its first "## Version:"
// line (the key in any case), normalised. A line longer than 64 KiB ends
// the reading.
TocVersion ReadVersion(const std::string& addons, const std::string& folder);

// Whether the text is a valid release date: three fields split at "-" and
// "." (runs of them count once), each a positive decimal integer, year at
// least 2000, month at most 12, day at most 31; `unixSeconds` gets the day's
// midnight UTC in seconds since 1970 (calendar carry-over included).
bool ParseDate(std::string_view text, int64_t* unixSeconds);

// "wow", letters, digits, "_" or "-", then ".exe"; or "World of Warcraft"
// followed by any of the words Classic, Beta, Forever, Public Test, PTR and
// Test, each after a space. Case is ignored.
bool IsClientName(std::string_view name);

// Whether a game client runs from the install: one with an empty path
// (counts for every install), with a path inside the install folder, or
// whose folder is the install folder's parent.
bool GameRunning(const std::string& install, const std::vector<Proc>& procs);

// The running programs, with image paths asked only for client names.
base::Result<std::vector<Proc>> ListProcesses();

}  // namespace qv::addonupdater
