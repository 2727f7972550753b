// The application-bundle branch of the start-up apply.
//
// ApplyBundle:   <parent>/.<X.app>.update-<digits>/new/<Y.app>   unpacked here
//                <parent>/.<X.app>.update-<digits>/previous.app  the running bundle, moved aside
//                <parent>/X.app                                 the new bundle, moved in
// The temporary folder goes on every way out but one: when the swap and
// the restore both fail, it holds the previous app and is kept.
//
// UnpackBundle checks each entry name by the Windows rules on every host
// (no colon, no reserved device name, no leading separator, not out
// through ".."), refuses an entry under a link it made itself, counts the
// bytes it writes against the 512 MiB ceiling as well as the declared
// sizes, and refuses archives of more than 100,000 entries.
#include "base/format.h"
#include "companion/internal/updater/apply.h"
#include "companion/internal/updater/files.h"
#include "companion/internal/updater/slashpath.h"
#include "companion/internal/updater/zip.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::updater {
namespace {

// Entry names inside the zip are "/"-separated on every host.
constexpr platform::PathStyle kEntryNames = platform::PathStyle::kPosix;

// The entry's path below the destination, "/"-separated, or "" when the
// name is not a local relative path by the Windows rules.
std::string localPath(std::string_view name) {
  if (name.empty()) return "";
  std::string p(name);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.front() == '/' || p.find(':') != std::string::npos) return "";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (IsReservedWindowsName(std::string_view(p).substr(i, j - i))) return "";
    i = j + 1;
  }
  std::string clean = CleanSlashPath(p);
  if (clean == ".." || clean.starts_with("../")) return "";
  return clean;
}

bool isAbsoluteLink(std::string_view target) {
  if (target.empty()) return false;
  if (target.front() == '/' || target.front() == '\\') return true;
  return target.size() >= 2 && target[1] == ':';
}

// Whether a folder on the way from `dest` to `rel` is a link (only this
// unpack makes links inside the fresh destination).
bool underLink(const std::string& dest, const std::string& rel) {
  size_t i = 0;
  while ((i = rel.find('/', i)) != std::string::npos) {
    if (KindOf(platform::JoinPath(dest, rel.substr(0, i))) == Kind::kLink) return true;
    ++i;
  }
  return KindOf(platform::JoinPath(dest, rel)) == Kind::kLink;
}

base::Error tooBig() {
  return base::Error::New("the staged app unpacks to more than any companion could be");
}

}  // namespace

base::Result<std::string> UnpackBundle(std::string_view zipBytes, const std::string& dest,
                                       uint64_t ceiling) {
  auto z = ZipReader::Open(zipBytes);
  if (!z) return base::Fail(base::Errorf("the staged app is not a readable zip: %w", z.error()));
  if ((*z)->size() > kBundleMaxEntries)
    return base::Fail(base::Errorf("the staged zip holds %d entries, over the %d ceiling",
                                   (*z)->size(), kBundleMaxEntries));
  std::string first;
  uint64_t declared = 0, written = 0;
  int64_t unpacked = 0;
  for (int64_t i = 0; i < (*z)->size(); ++i) {
    ZipEntry e = (*z)->Entry(i);
    if (e.Name.starts_with("__MACOSX/")) continue;
    std::string top = e.Name.substr(0, e.Name.find('/'));
    if (!top.ends_with(".app") || (!first.empty() && top != first))
      return base::Fail(base::Errorf("the staged zip holds %q, not one app bundle", e.Name));
    first = top;
    declared += e.Size;
    if (declared > ceiling) return base::Fail(tooBig());

    std::string rel = localPath(e.Name);
    if (rel.empty() || underLink(dest, rel))
      return base::Fail(base::Errorf("the staged zip names %q, outside the app", e.Name));
    std::string target = platform::JoinPath(dest, rel);
    switch (e.Kind) {
      case ZipKind::kFolder:
        if (base::Error err = MkdirAll(target, 0755)) return base::Fail(err);
        break;
      case ZipKind::kLink: {
        auto link = (*z)->Read(i, 4096);
        if (!link)
          return base::Fail(base::Errorf("read %s from the staged zip: %w", e.Name, link.error()));
        std::string inside = CleanSlashPath(
            platform::JoinPath(platform::ParentDir(rel, kEntryNames), *link, kEntryNames));
        if (isAbsoluteLink(*link) || inside == ".." || inside.starts_with("../"))
          return base::Fail(base::Errorf("the staged zip links %q outside the app", e.Name));
        if (base::Error err = MkdirAll(platform::ParentDir(target), 0755)) return base::Fail(err);
        if (base::Error err = platform::MakeLink(*link, target)) return base::Fail(err);
        break;
      }
      case ZipKind::kFile: {
        if (base::Error err = MkdirAll(platform::ParentDir(target), 0755)) return base::Fail(err);
        auto file = platform::CreateNew(target, e.Perm | 0600);
        if (!file) return base::Fail(file.error());
        uint64_t room = ceiling - written;
        auto n = (*z)->CopyTo(i, **file, room + 1);
        if (!n) return base::Fail(base::Errorf("unpack %s: %w", e.Name, n.error()));
        if (base::Error err = (*file)->Close()) return base::Fail(err);
        written += *n;
        if (*n > room) return base::Fail(tooBig());
        break;
      }
      default:
        return base::Fail(base::Errorf(
            "the staged zip holds %q, which is neither a file, a folder nor a link", e.Name));
    }
    ++unpacked;
  }
  if (unpacked == 0) return base::Fail(base::Error::New("the staged zip is empty"));
  return platform::JoinPath(dest, first);
}

base::Error ApplyBundle(std::string_view zipBytes, const std::string& root,
                        const std::string& exe) {
  std::string beside = platform::ParentDir(root);
  if (beside.empty()) beside = ".";
  auto made = platform::MakeTempDir(beside, "." + platform::BaseName(root) + ".update-", 0700);
  if (!made) return base::Errorf("stage the new app next to the running one: %w", made.error());
  const std::string tmp = *made;
  bool keep = false;
  struct cleanup {
    const std::string& tmp;
    bool& keep;
    ~cleanup() {
      if (!keep) (void)RemoveAll(tmp);
    }
  } clean{tmp, keep};

  auto app = UnpackBundle(zipBytes, platform::JoinPath(tmp, "new"));
  if (!app) return app.error();
  std::string inner = platform::JoinPath(*app, "Contents/MacOS/" + platform::BaseName(exe));
  auto st = platform::SystemFileSystem().Stat(inner);
  if (!st || !st->IsRegular)
    return base::Errorf("the staged app has no Contents/MacOS/%s", platform::BaseName(exe));
  std::string previous = platform::JoinPath(tmp, "previous.app");
  if (base::Error err = hooks().rename(root, previous))
    return base::Errorf("move the running app aside: %w", err);
  if (base::Error err = hooks().rename(*app, root)) {
    if (base::Error back = hooks().rename(previous, root)) {
      keep = true;  // the previous app lives only in the temporary folder now
      return base::Errorf("swap in the new app: %w; restoring the previous app also failed: %w",
                          err, back);
    }
    return base::Errorf("swap in the new app: %w", err);
  }
  return {};
}

}  // namespace qv::updater
