// The check that keeps an uninstall from removing more than its own
// folders: a data or install folder set to "/", "C:\", the user's own
// folder or a folder above it is kept whole.
#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::install {
namespace {

// The absolute, lexically clean form of `p` (relative paths against the
// working folder), without a trailing separator, compared in lower case
// on Windows where names are case-insensitive.
std::string absoluteClean(const std::string& p) {
  std::string s = platform::AbsolutePath(p);
  while (s.size() > 1 && s.back() == '/' && !(s.size() == 3 && s[1] == ':')) s.pop_back();
#ifdef _WIN32
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return s;
}

// Whether `parent` is `child` or one of its folders.
bool isSameOrAbove(const std::string& parent, const std::string& child) {
  if (parent == child) return true;
  if (child.size() <= parent.size() || child.compare(0, parent.size(), parent) != 0) return false;
  return parent.back() == '/' || child[parent.size()] == '/';
}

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
    if (isSameOrAbove(target, h) || isSameOrAbove(realTarget, h)) {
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
