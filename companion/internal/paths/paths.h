// The per-user data folders of the companion.
//
//   auto dirs = paths::Resolve();          // creates them, mode 0700
//   if (!dirs) return dirs.error();
//   std::string settings = dirs->ConfigFile();   // Home/config.json
//
// `Home` is the value of QV_COMPANION_HOME when that is set and not empty
// (used as it is, not cleaned or made absolute); otherwise the folder
// `Quorvane` inside the roaming application-data folder (`AppData`; on
// machines without it, the XDG configuration folder).
//
// May use: base, platform/fileid.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::paths {

// The data folders: a plain value of five paths.
struct Dirs {
  std::string Home;
  std::string Queue;   // Home/queue: the upload queue
  std::string State;   // Home/state: report and addon state files
  std::string Logs;    // Home/logs: the rolling log
  std::string Update;  // Home/update: staged updates

  // Home/config.json.
  std::string ConfigFile() const;

  friend bool operator==(const Dirs&, const Dirs&) = default;
};

// Reads an environment variable; empty when unset.
using Getenv = std::function<std::string(std::string_view name)>;

// The process environment.
std::string SystemGetenv(std::string_view name);

// The data folder; creates nothing. Error: "locate the application
// directory: %w" when no application-data folder can be found.
base::Result<std::string> Home(const Getenv& getenv = SystemGetenv);

// The folders derived from `home`, without touching the disk.
Dirs DirsFor(const std::string& home);

// `Home` and its four subfolders, created in the order Home, Queue, State,
// Logs, Update with every missing parent (mode 0700). Errors: `Home`'s
// error unchanged; "create %s: %w" for the first folder that cannot be
// made.
base::Result<Dirs> Resolve(const Getenv& getenv = SystemGetenv,
                           platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::paths
