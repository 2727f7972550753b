// Families, versions and the game-client test.
//
// A table of contents line that gives the version:
//   ## Version: 1.4.0          (the key in any case, spaces optional)
#include "companion/internal/addonupdater/families.h"

#include <fstream>

#include "base/ascii.h"
#include "base/numbers.h"
#include "base/time.h"
#include "base/version.h"
#include "companion/internal/updater/slashpath.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::addonupdater {

const Family AddonFamily{"addon", "addon-v", {"Quorvane", "QuorvaneInbox"}, false};
const Family DataFamily{"data", "data-v", {"QuorvaneData"}, true};

// Holds its own copies of the two constants, built on the first call and unchanged afterwards, so
// pointers into the list stay valid. Code that compares family addresses, as Install and View do,
// must take both from here: &AddonFamily is not &Families().front().
const std::vector<Family>& Families() {
  static const std::vector<Family> all{AddonFamily, DataFamily};
  return all;
}

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Host path rules: on Windows "\" separates as well; compared in lower case.
std::string hostClean(std::string p) {
#ifdef _WIN32
  for (char& c : p)
    if (c == '\\') c = '/';
#endif
  return base::LowerASCII(updater::CleanSlashPath(p));
}

// The folder of a path in hostClean's form.
std::string parentOf(const std::string& cleaned) {
  // POSIX style on Windows too, because hostClean has already turned backslashes into slashes.
  return platform::ParentDir(cleaned, platform::PathStyle::kPosix);
}

}  // namespace

std::string NormalizeVersion(std::string_view v) {
  // The mark goes first: it stands ahead of any white space or prefix and would hide both from the
  // steps below.
  if (v.starts_with(kBOM)) v.remove_prefix(kBOM.size());
  v = base::TrimASCII(v);
  for (std::string_view prefix : {"addon-v", "data-v", "v", "V"}) {
    if (v.starts_with(prefix)) {
      v.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(v);
}

std::string Family::VersionOfTag(std::string_view tag) const {
  // Once the family's own prefix is gone, NormalizeVersion may still take one more: "addon-vv1.2"
  // becomes "v1.2" and then "1.2".
  if (tag.starts_with(TagPrefix)) tag.remove_prefix(TagPrefix.size());
  return NormalizeVersion(tag);
}

bool ParseDate(std::string_view text, int64_t* unixSeconds) {
  std::vector<int64_t> fields;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("-.", i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) {
      int64_t v = 0;
      if (base::TryParseInt(text.substr(i, j - i), &v) != base::NumberStatus::kOk || v <= 0)
        return false;
      fields.push_back(v);
    }
    i = j + 1;
  }
  // The count is tested before any field is indexed. Month lengths are not checked: 30 February
  // passes, and FromCivil carries it over to 2 March, or to 1 March in a leap year.
  if (fields.size() != 3 || fields[0] < 2000 || fields[1] > 12 || fields[2] > 31) return false;
  *unixSeconds = base::Time::FromCivil(fields[0], fields[1], fields[2], 0, 0, 0, 0).Unix();
  return true;
}

bool Family::Newer(std::string_view a, std::string_view b) const {
  std::string na = NormalizeVersion(a), nb = NormalizeVersion(b);
  if (na.empty()) return false;
  if (!Dates) return nb.empty() || base::CompareVersions(na, nb) > 0;
  int64_t da = 0, db = 0;
  // Reading a first settles the case where neither text is a date: the answer is false, so neither
  // counts as newer.
  if (!ParseDate(na, &da)) return false;
  if (!ParseDate(nb, &db)) return true;
  return da > db;
}

std::string AddonsDir(const std::string& install) {
  return platform::JoinPath(install, "Interface/AddOns");
}

TocVersion ReadVersion(const std::string& addons, const std::string& folder) {
  std::ifstream in(platform::JoinPath(addons, folder + "/" + folder + ".toc"), std::ios::binary);
  if (!in) return {};
  // Found is set from here on, so each later return tells an opened file without a version from a
  // missing one.
  TocVersion out{"", true};
  constexpr size_t kMaxLine = 64 * 1024;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) break;  // as if the file ended here
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (first && l.starts_with(kBOM)) l.remove_prefix(kBOM.size());
    first = false;
    l = base::TrimASCII(l);
    if (!l.starts_with("##")) continue;
    // The second trim allows spaces between "##" and the key, as in "##   Version  :  4".
    l = base::TrimASCII(l.substr(2));
    size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::LowerASCII(base::TrimASCII(l.substr(0, colon))) == "version") {
      // The first version line ends the search even when its value is empty; the result is then
      // Found with an empty Version.
      out.Version = NormalizeVersion(l.substr(colon + 1));
      return out;
    }
  }
  return out;
}

// The two patterns, matched by hand (both anchored, case ignored):
//   clientExe   ^wow[a-z0-9_-]*\.exe$
//   clientTitle ^World of Warcraft( (Classic|Beta|Forever|Public Test|PTR|Test))*$
bool IsClientName(std::string_view name) {
  std::string n = base::LowerASCII(name);
  std::string_view v = n;
  // Seven is the length of "wow" and ".exe" together, so size() - 7 cannot wrap; for "wow.exe" the
  // middle is empty and passes.
  if (v.starts_with("wow") && v.ends_with(".exe") && v.size() >= 7) {
    std::string_view mid = v.substr(3, v.size() - 7);
    bool ok = true;
    for (char c : mid)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) ok = false;
    if (ok) return true;
  }
  if (!v.starts_with("world of warcraft")) return false;
  // 17 is the length of "world of warcraft".
  v.remove_prefix(17);
  // Each pass takes exactly one space and one word: " forever ptr" becomes " ptr", then empty,
  // which is a match. A double or trailing space leaves no word after the first space and fails.
  while (!v.empty()) {
    if (v.front() != ' ') return false;
    v.remove_prefix(1);
    bool matched = false;
    for (std::string_view word : {"classic", "beta", "forever", "public test", "ptr", "test"}) {
      if (v.starts_with(word)) {
        v.remove_prefix(word.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool GameRunning(const std::string& install, const std::vector<Proc>& procs) {
  std::string root = hostClean(install);
  std::string parent = parentOf(root);
  for (const Proc& p : procs) {
    // The name test must come before the empty-path test, because ListProcesses leaves the path of
    // other programs empty and they would otherwise count as the game.
    if (!IsClientName(p.Name)) continue;
    if (p.Path.empty()) return true;
    std::string path = hostClean(p.Path);
    // The added "/" keeps a sibling such as "_forever_x" from counting as inside "_forever_". A
    // root of "/" already ends in one.
    if (path == root || path.starts_with(root == "/" ? root : root + "/")) return true;
    // Only a program lying directly in the parent folder matches; one in a sibling install has
    // that sibling as its folder.
    if (parentOf(path) == parent) return true;
  }
  return false;
}

base::Result<std::vector<Proc>> ListProcesses() {
  return platform::ListProcesses([](std::string_view name) { return IsClientName(name); });
}

}  // namespace qv::addonupdater
