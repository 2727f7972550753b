// XDG base directories standing in for the shell's known folders.
#include <cstdlib>

#include "companion/platform/knownfolders/knownfolders.h"

namespace qv::platform {
namespace {

// A relative XDG_DATA_HOME is passed over just like an unset or empty one, so the value "relative"
// falls through to HOME, which need only be non-empty.
base::Result<std::string> dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return base::Fail(base::Error::New("no home folder"));
  return std::string(home) + "/.local/share";
}

}  // namespace

base::Result<std::string> FindKnownFolder(KnownFolder folder) {
  auto data = dataHome();
  // The failure goes on unchanged, so `*data` is read below only when it holds a path.
  if (!data) return data;
  switch (folder) {
    case KnownFolder::kLocalAppData:
      return *data;
    case KnownFolder::kPrograms:
      return *data + "/applications";
    default:
      return base::Fail(base::Error::New("unknown folder"));
  }
}

}  // namespace qv::platform
