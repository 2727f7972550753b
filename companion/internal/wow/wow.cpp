// Install layout:  <install>/WTF/           (what makes a folder an install)
//                  <install>/.flavor.info   (first non-empty line without "!"
//                                            is the product code)
//                  <install>/Logs/          (combat logs)
//                  <install>/WTF/Config.wtf (SET advancedCombatLogging "1")
//                  <install>/WTF/Account/<account>/SavedVariables/<addon>.lua
#include "companion/internal/wow/wow.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/ascii.h"
#include "base/format.h"
#include "companion/internal/copygen/copygen.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::wow {
namespace {

// Finds game installs on disk and says whether each one is served. A folder counts as an install
// when it holds a WTF folder; it is then described by the product code in its .flavor.info or,
// failing a listed code, by its own name. Searching goes from candidate locations through a scan
// of each location and its direct subfolders to a filter on the served flavor, while a folder
// picked by hand takes the same scan but ends in a typed error that explains a refusal. Nothing is
// cached: each call reads the disk again.
const std::map<std::string, std::string, std::less<>> kServedProducts = {{"wowf", "_forever_"}};
const std::map<std::string, std::string, std::less<>> kOtherProducts = {
    {"wow", "_retail_"},
    {"wow_anniversary", "_anniversary_"},
    {"wow_classic_era", "_classic_era_"},
    {"wow_classic_beta", "_classic_beta_"},
};
// Compared with a lower-cased name, so entries here must be lower case.
const std::vector<std::string> kServedFolders = {"_forever_"};

constexpr const char* kFolderPick = "Quorvane runs on WoW Forever; pick its _forever_ folder.";
constexpr const char* kFolderThatIs = "That is {flavor}.";
constexpr const char* kFolderNoWTF =
    "There is no WTF folder in {folder}. The game makes it when it first starts: start WoW "
    "Forever once, then pick the folder again.";
constexpr size_t kMaxLine = 64 * 1024;

bool isDir(const std::string& path) {
  auto st = platform::SystemFileSystem().Stat(path);
  return st && st->IsDir;
}

// When statOK is false, st holds only default values, so callers test statOK before they look at
// st.
struct Entry {
  std::string name;
  platform::FileInfo st;  // of the entry itself (not followed)
  bool statOK;
};

// The folder's entries, or the system's error.
base::Result<std::vector<Entry>> listDir(const std::string& folder) {
  auto names = platform::SystemFileSystem().ListDir(folder);
  if (!names) return base::Fail(names.error());
  std::vector<Entry> out;
  for (std::string& name : *names) {
    Entry entry{std::move(name), {}, false};
    // An entry that cannot be examined stays in the list with statOK false, so one bad entry does
    // not fail the whole listing. The path uses entry.name because name has already been moved
    // from.
    if (auto st = platform::LinkStat(platform::JoinPath(folder, entry.name))) {
      entry.st = *st;
      entry.statOK = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool isInstall(const std::string& folder) { return isDir(platform::JoinPath(folder, "WTF")); }

// An unreadable file and a file without a usable line both give "", which callers take as "product
// unknown". The code is lower-cased to match the keys of the product maps.
std::string productAt(const std::string& folder) {
  auto text = fileio::ReadFile(platform::JoinPath(folder, ".flavor.info"));
  if (!text) return "";
  std::string_view rest = *text;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = base::TrimASCII(rest.substr(0, nl));
    // With the lines "Product!STRING:0" and "wowf", the first is passed over for its "!" and the
    // result is "wowf".
    if (!line.empty() && line.find('!') == std::string_view::npos) return base::LowerASCII(line);
    // Tested after the line is examined, so a last line without a newline still counts.
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return "";
}

}  // namespace

const base::Error ErrNotInstall = base::Error::New(
    "that folder is not a World of Warcraft install: pick the folder that contains WTF and "
    "Logs, such as _forever_");

// An unlisted name comes back unchanged, and Pick relies on that to tell whether a flavor has a
// display name. The lookup is case-sensitive, unlike IsForever.
std::string FlavorName(const std::string& folder) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"_retail_", "Retail"},
      {"_forever_", "WoW Forever"},
      {"_anniversary_", "Classic Anniversary"},
      {"_classic_era_", "Classic Era"},
      {"_classic_beta_", "Classic beta"},
  };
  auto it = names.find(folder);
  return it == names.end() ? folder : it->second;
}

bool IsForever(const std::string& folder) {
  std::string l = base::LowerASCII(folder);
  return std::find(kServedFolders.begin(), kServedFolders.end(), l) != kServedFolders.end();
}

// Does not check that the folder exists or is an install. A listed product code overrides the
// folder's name: a folder "games" with the code "wowf" gets the flavor "_forever_". With an
// unlisted code the flavor stays the folder's name.
Install InstallAt(const std::string& folder) {
  Install in;
  in.Path = folder;
  in.Flavor = platform::BaseName(folder);
  in.Logs = platform::JoinPath(folder, "Logs");
  in.WTF = platform::JoinPath(folder, "WTF");
  in.Product = productAt(folder);
  if (auto it = kServedProducts.find(in.Product); it != kServedProducts.end()) {
    in.Flavor = it->second;
  } else if (auto other = kOtherProducts.find(in.Product); other != kOtherProducts.end()) {
    in.Flavor = other->second;
  }
  return in;
}

// A product code, when there is one, decides alone: a folder named _forever_ whose code is "wow"
// is not served. The name counts only when no code was read.
bool Install::Forever() const {
  if (!Product.empty()) return kServedProducts.contains(Product);
  return IsForever(Flavor);
}

std::string Install::AdvancedLoggingPath() const { return platform::JoinPath(WTF, "Config.wtf"); }

// The first line that sets the value decides. A file without such a line means false, while a file
// that cannot be read is an error.
base::Result<bool> Install::AdvancedLogging() const {
  std::string path = AdvancedLoggingPath();
  auto text = fileio::ReadFile(path);
  if (!text) return base::Fail(base::Errorf("read %s: %w", path, text.error()));
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The newline is not counted, so 65535 bytes pass and 65536 fail. Lines after the deciding one
    // are never measured.
    if (line.size() >= kMaxLine) {
      return base::Fail(base::Errorf("%s: a line is longer than 64 KiB", path));
    }
    // Advances before the line is parsed, so that the "continue" below moves on to the next line
    // instead of repeating this one.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && base::IsASCIISpace(line[i])) i++;
      size_t start = i;
      while (i < line.size() && !base::IsASCIISpace(line[i])) i++;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // Exactly three fields are required and case matters; a quoted value containing a space splits
    // into more fields and is skipped.
    if (fields.size() != 3 || fields[0] != "SET" || fields[1] != "advancedCombatLogging") {
      continue;
    }
    // Quotes are optional: both "1" in quotes and a bare 1 give true, and anything else gives
    // false.
    std::string_view value = fields[2];
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return value == "1";
  }
  return false;
}

base::Result<std::vector<std::string>> Install::Accounts() const {
  std::string folder = platform::JoinPath(WTF, "Account");
  auto entries = listDir(folder);
  if (!entries) return base::Fail(base::Errorf("read %s: %w", folder, entries.error()));
  std::vector<std::string> out;
  for (const Entry& e : *entries) {
    // A SavedVariables folder directly under Account is not an account, so it must not be listed
    // as one.
    if (!e.statOK || !e.st.IsDir || e.name == "SavedVariables") continue;
    out.push_back(platform::JoinPath(folder, e.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The paths are built, not looked up: an account that never saved this addon's data still gets
// one, so callers must expect missing files.
base::Result<std::vector<std::string>> Install::SavedVariables(const std::string& addon) const {
  auto accounts = Accounts();
  if (!accounts) return base::Fail(accounts.error());
  std::vector<std::string> out;
  for (const std::string& a : *accounts) {
    out.push_back(platform::JoinPath(platform::JoinPath(a, "SavedVariables"), addon + ".lua"));
  }
  return out;
}

void Write(base::JsonWriter& w, const Install& in) {
  w.BeginObject();
  w.Key("path").String(in.Path);
  w.Key("flavor").String(in.Flavor);
  w.Key("logs").String(in.Logs);
  w.Key("wtf").String(in.WTF);
  if (!in.Product.empty()) w.Key("product").String(in.Product);
  w.EndObject();
}

std::string Refusal::Error() const { return "not a Forever variant: " + Path; }

// For a known flavor "_retail_" this gives "That is Retail." followed by the advice on what to
// pick; otherwise the advice stands alone.
std::string Refusal::Words() const {
  if (!Known) return kFolderPick;
  return copygen::Fill(kFolderThatIs, {{"{flavor}", FlavorName(Folder)}}) + " " + kFolderPick;
}

std::string MissingWTF::Error() const { return "no WTF folder in " + Path; }

std::string MissingWTF::Words() const { return copygen::Fill(kFolderNoWTF, {{"{folder}", Path}}); }

std::vector<std::string> Candidates(const paths::Getenv& getenv) {
#ifdef _WIN32
  return CandidatesFor(getenv, true);
#else
  return CandidatesFor(getenv, false);
#endif
}

// The platform is a parameter, so either list can be built on any system. Earlier entries come
// first in DetectIn's result.
std::vector<std::string> CandidatesFor(const paths::Getenv& getenv, bool windows) {
  // HOME means nothing to the Windows list (Git for Windows sets it).
  std::string wine;
  if (std::string home = windows ? std::string() : getenv("HOME"); !home.empty()) {
    wine = platform::JoinPath(home, ".wine/drive_c");
  }
  std::vector<std::string> out;
  for (auto [var, wineFolder] :
       {std::pair{"ProgramFiles(x86)", "Program Files (x86)"}, {"ProgramFiles", "Program Files"}}) {
    std::string base = getenv(var);
    // A set variable wins; the Wine folder only stands in for an empty one.
    if (base.empty() && !wine.empty()) base = platform::JoinPath(wine, wineFolder);
    if (!base.empty()) out.push_back(platform::JoinPath(base, "World of Warcraft"));
  }
  // The fixed location; in this build, inside the Wine prefix.
  if (!wine.empty()) {
    // Repeats the first entry when ProgramFiles(x86) is unset; DetectIn drops installs already
    // seen under the same path.
    out.push_back(platform::JoinPath(wine, "Program Files (x86)/World of Warcraft"));
  } else {
    out.push_back("C:\\Program Files (x86)\\World of Warcraft");
  }
  return out;
}

// Looks at the root and one level below, no deeper. If the root cannot be listed, the result still
// holds the root itself when it is an install.
std::vector<Install> ScanAll(const std::string& root) {
  std::vector<Install> out;
  if (isInstall(root)) out.push_back(InstallAt(root));
  auto entries = listDir(root);
  if (!entries) return out;
  for (const Entry& e : *entries) {
    if (!e.statOK || !e.st.IsDir) continue;
    std::string sub = platform::JoinPath(root, e.name);
    if (isInstall(sub)) out.push_back(InstallAt(sub));
  }
  // Directory order is not dependable; sorting makes the install that Pick names in a refusal
  // predictable.
  std::sort(out.begin(), out.end(),
            [](const Install& a, const Install& b) { return a.Path < b.Path; });
  return out;
}

std::vector<Install> Scan(const std::string& root) {
  std::vector<Install> out;
  for (Install& in : ScanAll(root)) {
    if (in.Forever()) out.push_back(std::move(in));
  }
  return out;
}

std::vector<Install> DetectIn(const std::vector<std::string>& locations) {
  std::vector<Install> out;
  std::set<std::string> seen;
  for (const std::string& loc : locations) {
    for (Install& in : Scan(loc)) {
      // Paths are compared as text, so the same folder spelled in two ways appears twice.
      if (seen.insert(in.Path).second) out.push_back(std::move(in));
    }
  }
  return out;
}

std::vector<Install> Detect(const paths::Getenv& getenv) { return DetectIn(Candidates(getenv)); }

// Served installs win outright, even when others lie beside them. Only without them does it choose
// an error: other installs give a Refusal, a served folder without WTF gives MissingWTF, and the
// rest, including a path that is not a folder, gives ErrNotInstall.
base::Result<std::vector<Install>> Pick(const std::string& folder) {
  auto st = platform::SystemFileSystem().Stat(folder);
  if (!st) return base::Fail(base::Errorf("open %s: %w", folder, st.error()));
  if (st->IsDir) {
    if (auto served = Scan(folder); !served.empty()) return served;
    std::vector<Install> all = ScanAll(folder);
    if (!all.empty()) {
      Refusal r;
      r.Folder = all.front().Flavor;
      r.Path = all.front().Path;
      // The flavor is named only when there is a single install with a display name. The last test
      // covers a folder named _forever_ with an unlisted product code: it is refused, yet must not
      // be told "That is WoW Forever."
      r.Known = all.size() == 1 && FlavorName(r.Folder) != r.Folder && !IsForever(r.Folder);
      // The text is taken before r is moved from, since the order in which arguments are evaluated
      // is not fixed.
      std::string text = r.Error();
      return base::Fail(base::Error::Typed(std::move(r), std::move(text)));
    }
    // No install at all: a served flavor's folder (the one picked, or one
    // in it) that lacks its WTF folder is named, so that the user learns
    // what is missing rather than being told to pick what they picked.
    std::vector<std::string> served;
    if (IsForever(platform::BaseName(folder))) {
      served.push_back(folder);
    } else if (auto entries = listDir(folder)) {
      for (const Entry& e : *entries) {
        if (e.statOK && e.st.IsDir && IsForever(e.name))
          served.push_back(platform::JoinPath(folder, e.name));
      }
      std::sort(served.begin(), served.end());
    }
    if (!served.empty()) {
      MissingWTF m{served.front()};
      std::string text = m.Error();
      return base::Fail(base::Error::Typed(std::move(m), std::move(text)));
    }
  }
  return base::Fail(ErrNotInstall);
}

// Reports the latest modification time among the regular files directly in Logs. Any stays false
// when the folder cannot be listed or holds no such file, and then At means nothing.
Activity LastActivity(const Install& install) {
  auto entries = listDir(install.Logs);
  if (!entries) return {};
  Activity a;
  for (const Entry& e : *entries) {
    if (!e.statOK || !e.st.IsRegular) continue;
    base::Time t = e.st.ModTime;
    if (!a.Any || t.After(a.At)) {
      a.At = t;
      a.Any = true;
    }
  }
  return a;
}

}  // namespace qv::wow
