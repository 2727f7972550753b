// Folder layout under Home: queue/, state/, logs/, update/ and config.json.
#include "companion/internal/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace qv::paths {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

std::string Dirs::ConfigFile() const { return Join(Home, "config.json"); }

std::string SystemGetenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

base::Result<std::string> Home(const Getenv& getenv) {
  if (std::string home = getenv("QV_COMPANION_HOME"); !home.empty()) return home;
  std::string base = getenv("AppData");
  if (base.empty()) base = getenv("XDG_CONFIG_HOME");
  if (base.empty()) {
    if (std::string user = getenv("HOME"); !user.empty()) base = Join(user, ".config");
  }
  if (base.empty()) {
    return base::Fail(base::Errorf("locate the application directory: %w",
                                   base::Error::New("%AppData% is not defined")));
  }
  return Join(base, "Quorvane");
}

Dirs DirsFor(const std::string& home) {
  return Dirs{home, Join(home, "queue"), Join(home, "state"), Join(home, "logs"),
              Join(home, "update")};
}

base::Result<Dirs> Resolve(const Getenv& getenv, platform::FileSystem& fs) {
  auto home = Home(getenv);
  if (!home) return base::Fail(home.error());
  Dirs dirs = DirsFor(*home);
  for (const std::string* dir : {&dirs.Home, &dirs.Queue, &dirs.State, &dirs.Logs, &dirs.Update}) {
    if (base::Error err = fs.MakeDirs(*dir)) {
      return base::Fail(base::Errorf("create %s: %w", *dir, err));
    }
  }
  return dirs;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (kSeparators.find(out.back()) == std::string_view::npos) out.push_back(kSeparator);
  out.append(b);
  return out;
}

}  // namespace qv::paths
