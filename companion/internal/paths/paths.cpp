// Folder layout under Home: queue/, state/, logs/, update/ and config.json.
#include "companion/internal/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::paths {

std::string Dirs::ConfigFile() const { return platform::JoinPath(Home, "config.json"); }

std::string SystemGetenv(std::string_view name) {
  // A string_view need not end in a null character, so it is copied into a string for getenv.
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// The first variable that is not empty wins, and one set to "" counts as unset. With only
// HOME=/home/u the result on a system with forward slashes is /home/u/.config/Quorvane.
base::Result<std::string> Home(const Getenv& getenv) {
  if (std::string home = getenv("QV_COMPANION_HOME"); !home.empty()) return home;
  std::string base = getenv("AppData");
  if (base.empty()) base = getenv("XDG_CONFIG_HOME");
  if (base.empty()) {
    if (std::string user = getenv("HOME"); !user.empty())
      base = platform::JoinPath(user, ".config");
  }
  if (base.empty()) {
    return base::Fail(base::Errorf("locate the application directory: %w",
                                   base::Error::New("%AppData% is not defined")));
  }
  return platform::JoinPath(base, "Quorvane");
}

Dirs DirsFor(const std::string& home) {
  // The values are matched by position, so their order must follow the fields of Dirs.
  return Dirs{home, platform::JoinPath(home, "queue"), platform::JoinPath(home, "state"),
              platform::JoinPath(home, "logs"), platform::JoinPath(home, "update")};
}

base::Result<Dirs> Resolve(const Getenv& getenv, platform::FileSystem& fs) {
  auto home = Home(getenv);
  if (!home) return base::Fail(home.error());
  Dirs dirs = DirsFor(*home);
  // Home comes first, so a problem with it is reported under its own name. Folders already made
  // stay when a later one fails.
  for (const std::string* dir : {&dirs.Home, &dirs.Queue, &dirs.State, &dirs.Logs, &dirs.Update}) {
    if (base::Error err = fs.MakeDirs(*dir)) {
      return base::Fail(base::Errorf("create %s: %w", *dir, err));
    }
  }
  return dirs;
}

}  // namespace qv::paths
