// The check that keeps an uninstall from removing more than its own
// folders: a data or install folder set to "/", "C:\", the user's own
// folder or a folder above it is kept whole.
#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::install {
namespace {

// The absolute, lexically clean form of `p` (relative paths against the
// working folder); compared through the path facility, so that on Windows
// case and the separators' forms do not count.
std::string absoluteClean(const std::string& p) { return platform::AbsolutePath(p); }

// Why `folder` must not be removed, as "<keep> <folder>: <reason>".
base::Error checkRemovable(std::string_view keep, const std::string& folder,
                           const paths::Getenv& getenv) {
  if (folder.empty()) return base::Errorf("%s: it has no path", keep);
  std::string target = absoluteClean(folder);
  if (platform::IsRootPath(target)) {
    return base::Errorf("%s %s: it is the root of a drive", keep, folder);
  }
  // The folder as it really is, when links lead elsewhere.
  auto real = platform::ResolvedPath(folder);
  std::string realTarget = real ? absoluteClean(*real) : target;
  if (platform::IsRootPath(realTarget)) {
    return base::Errorf("%s %s: it is the root of a drive", keep, folder);
  }
  for (const char* var : {"HOME", "USERPROFILE"}) {
    std::string home = getenv(var);
    if (home.empty()) continue;
    std::string h = absoluteClean(home);
    if (platform::PathContains(target, h) || platform::PathContains(realTarget, h)) {
      return base::Errorf("%s %s: it holds the user's home folder %s", keep, folder, home);
    }
  }
  return {};
}

}  // namespace

base::Error CheckRemovableData(const std::string& data, const paths::Getenv& getenv) {
  return checkRemovable("keep the data folder", data, getenv);
}

base::Error CheckRemovableLater(const std::string& folder, const paths::Getenv& getenv) {
  return checkRemovable("remove later", folder, getenv);
}

}  // namespace qv::install
