// Extraction and the folder swap.
//
// replace, for each folder f of the family (target T = <addons>/f):
//   T missing, T.qv-previous present   -> T.qv-previous renamed back to T
//   T.qv-previous, T.qv-new            -> removed
//   <unpacked>/f                       -> copied to T.qv-new
//   T (if any)                         -> renamed to T.qv-previous
//   T.qv-new                           -> renamed to T
// then the main folder's .toc must read the wanted version, and the
// .qv-previous folders are removed. Nothing here follows a link: removal
// and copying look at each entry with updater::KindOf.
#include "companion/internal/addonupdater/archive.h"

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "companion/internal/addonupdater/families.h"
#include "companion/internal/updater/files.h"
#include "companion/internal/updater/slashpath.h"
#include "companion/internal/updater/zip.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addonupdater {

// replace wraps this with %w behind the folder's name, so err.Is still matches it.
const base::Error errLinkedFolder =
    base::Error::New("the folder is a link or a source checkout, so it is left alone");

namespace {

using updater::Lexists;
using updater::MkdirAll;
using updater::RemoveAll;

base::Error osRename(const std::string& from, const std::string& to) {
  return platform::Move(from, to);
}

// Splits at each "/" and keeps empty pieces, so "a/b" gives two elements and "" gives one empty
// one. The result therefore has at least one element, which lets extract call parts.front()
// without a check.
std::vector<std::string> elements(const std::string& cleaned) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= cleaned.size()) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    out.push_back(cleaned.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The cleaned path of a safe entry name; empty when the name is unsafe.
std::string safePath(std::string_view name) {
  // The set is given with its length, 3, because it ends in a NUL that a plain literal would stop
  // at. These checks run on the raw name, before cleaning can change it.
  if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos ||
      name.front() == '/')
    return "";
  if (name.back() == '/') name.remove_suffix(1);
  std::string clean = updater::CleanSlashPath(name);
  if (clean == ".") return "";
  // Cleaning has already resolved each ".." that had a folder to cancel. "Quorvane/../../evil.lua"
  // is now "../evil.lua" and is refused here, while "QuorvaneInbox/../Quorvane/b.lua" has become
  // "Quorvane/b.lua" and passes.
  for (const std::string& e : elements(clean)) {
    if (e == ".." || updater::IsReservedWindowsName(e)) return "";
    // Windows drops trailing dots and spaces from a name, so "x.lua." would land on "x.lua".
    if (!e.empty() && (e.back() == '.' || e.back() == ' ')) return "";
  }
  return clean;
}

std::string joinFolders(const std::vector<std::string>& folders) {
  std::string out;
  for (const std::string& f : folders) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

base::Error writeEntry(const updater::ZipReader& z, int64_t index, const updater::ZipEntry& e,
                       const std::string& target) {
  if (base::Error err = MkdirAll(platform::ParentDir(target), 0755)) return err;
  auto file = platform::CreateNew(target, 0644);
  if (!file) return file.error();
  // The extra byte lets content longer than declared show up as a wrong count below, instead of
  // being cut off at the declared size and passing.
  auto n = z.CopyTo(index, **file, e.Size + 1);
  // Closed before any result is looked at, so the file is not left open on an error. A copy error
  // is reported ahead of a close error.
  base::Error closed = (*file)->Close();
  if (!n) return n.error();
  if (closed) return closed;
  if (*n != e.Size) return base::Errorf("%s is not the size the zip says", e.Name);
  return {};
}

// `from` was seen to be a plain file (copyTree asks KindOf first, and the
// unpacked folder is the updater's own); `to` is made new, never through a
// link.
base::Error copyFile(const std::string& from, const std::string& to) {
  auto in = platform::SystemFileSystem().OpenRead(from);
  if (!in) return in.error();
  auto out = platform::CreateNew(to, 0644);
  if (!out) return out.error();
  std::string buf(65536, '\0');
  base::Error err;
  // Reads by offset, one buffer at a time: a file of 70000 bytes takes a full 65536 at offset 0
  // and then the remaining 4464, if the reads come back full.
  for (int64_t at = 0;;) {
    platform::ReadOutcome got = (*in)->ReadAt(buf.data(), buf.size(), at);
    // Written before got.Err is examined, so a last piece that arrives together with ErrEOF is not
    // lost.
    if (got.N > 0) err = (*out)->Write(std::string_view(buf.data(), got.N));
    if (err) break;
    at += static_cast<int64_t>(got.N);
    if (got.Err.Is(platform::ErrEOF)) break;
    if (got.Err) {
      err = got.Err;
      break;
    }
  }
  base::Error closed = (*out)->Close();
  return err ? err : closed;
}

// Copies the tree in lexical order; anything but folders and regular files
// (links among them) is refused.
base::Error copyTree(const std::string& from, const std::string& to) {
  // Asked before anything is opened or listed, and again for each entry on the way down, so a link
  // deep in the tree stops the copy too.
  updater::Kind kind = updater::KindOf(from);
  if (kind == updater::Kind::kNone) return platform::PathError("lstat", from, ENOENT);
  if (kind == updater::Kind::kFile) return copyFile(from, to);
  if (kind != updater::Kind::kFolder) return base::Errorf("%s is not a plain file", from);
  if (base::Error err = platform::MakeDir(to, 0755)) return err;
  auto listed = platform::SystemFileSystem().ListDir(from);
  if (!listed) return listed.error();
  std::vector<std::string> names = std::move(*listed);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (base::Error err = copyTree(platform::JoinPath(from, n), platform::JoinPath(to, n)))
      return err;
  return {};
}

// One finished swap, as rollback needs it. With hadPrevious false there was no folder before, and
// undoing the swap only removes the target.
struct swap {
  std::string target;
  std::string previous;
  bool hadPrevious = false;
};

// Undoes the finished swaps, last one first, and returns err with a note on how that went. A
// folder that failed halfway is not in `done`; replace has to put that one back itself.
base::Error rollback(const std::vector<swap>& done, base::Error err) {
  std::vector<base::Error> failed;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (base::Error e = RemoveAll(it->target)) {
      // The old folder cannot be renamed onto a target that is still there, so it stays under
      // .qv-previous and the loop goes on with the other folders.
      failed.push_back(e);
      continue;
    }
    if (it->hadPrevious)
      if (base::Error e = renameFunc()(it->previous, it->target)) failed.push_back(e);
  }
  if (!failed.empty())
    return base::Errorf("%w; putting the previous folders back also failed: %w", err,
                        base::Error::Join(std::move(failed)));
  // No swap was finished, so nothing was undone here and err goes back without the note.
  if (done.empty()) return err;
  return base::Errorf("%w; the previous version was put back", err);
}

}  // namespace

// Hands out a reference to one shared function, so an assignment changes the rename for replace
// and rollback alike until it is set back.
std::function<base::Error(const std::string&, const std::string&)>& renameFunc() {
  static std::function<base::Error(const std::string&, const std::string&)> f = osRename;
  return f;
}

base::Error extract(std::string_view zipBytes, const std::string& dest,
                    const std::vector<std::string>& folders) {
  auto z = updater::ZipReader::Open(zipBytes);
  if (!z) return base::Errorf("the zip is unreadable: %w", z.error());
  if ((*z)->size() > kMaxEntries)
    return base::Errorf("the zip holds %d entries, over the %d ceiling", (*z)->size(), kMaxEntries);
  uint64_t total = 0;
  for (int64_t i = 0; i < (*z)->size(); ++i) {
    updater::ZipEntry e = (*z)->Entry(i);
    std::string clean = safePath(e.Name);
    if (clean.empty()) return base::Errorf("the zip holds an unsafe path %q", e.Name);
    std::vector<std::string> parts = elements(clean);
    if (std::find(folders.begin(), folders.end(), parts.front()) == folders.end())
      return base::Errorf("the zip holds %q, which is not one of %s", e.Name, joinFolders(folders));
    if (e.Kind == updater::ZipKind::kLink || e.Kind == updater::ZipKind::kSpecial)
      return base::Errorf("the zip holds a link or special file %q", e.Name);
    std::string target = platform::JoinPath(dest, clean);
    if (e.Kind == updater::ZipKind::kFolder) {
      if (base::Error err = MkdirAll(target, 0755)) return err;
      continue;
    }
    // The folder check has passed, so a single element is the name of a family folder, and a file
    // here would take that folder's place.
    if (parts.size() == 1) return base::Errorf("the zip holds a file %q at the top level", e.Name);
    // The declared size is added and checked before the entry is written, and writeEntry then
    // holds the content to that size. A total of exactly 67108864 bytes still passes.
    total += e.Size;
    if (total > kMaxUnpacked) return base::Error::New("the zip unpacks to more than the ceiling");
    if (base::Error err = writeEntry(**z, i, e, target)) return err;
  }
  // Entries may come in any order, so this waits until all are unpacked. It also catches a family
  // folder that the zip lacks altogether.
  for (const std::string& f : folders) {
    std::string toc = platform::JoinPath(dest, f + "/" + f + ".toc");
    if (!platform::SystemFileSystem().Stat(toc))
      return base::Errorf("the zip has no %s/%s.toc", f, f);
  }
  return {};
}

bool isDevCopy(const std::string& folder) {
  updater::Kind kind = updater::KindOf(folder);
  if (kind == updater::Kind::kNone) return false;
  if (kind == updater::Kind::kLink) return true;
  // Only existence is asked, so a .git file, as in a Git worktree, counts as well as a .git
  // folder.
  return Lexists(platform::JoinPath(folder, ".git"));
}

base::Error replace(const std::string& addons, const std::string& unpacked,
                    const std::vector<std::string>& folders, const std::string& wanted,
                    const logging::Logger& logger) {
  logging::Logger log = logger.With({{"component", "addonupdater"}});
  if (base::Error err = MkdirAll(addons, 0755)) return err;
  // A pass of its own: inside the swap loop, a linked second folder would be noticed only after
  // the first had been replaced.
  for (const std::string& f : folders)
    if (isDevCopy(platform::JoinPath(addons, f))) return base::Errorf("%s: %w", f, errLinkedFolder);

  std::vector<swap> done;
  for (const std::string& f : folders) {
    const std::string target = platform::JoinPath(addons, f);
    const std::string previous = target + ".qv-previous";
    const std::string fresh = target + ".qv-new";
    // Must come before the removal of `previous`, which would otherwise delete the only copy left.
    // When both exist, the target is kept and `previous` is a leftover.
    if (!Lexists(target) && Lexists(previous))
      if (base::Error err = renameFunc()(previous, target))
        return rollback(done, base::Errorf("restore %s from an interrupted update: %w", f, err));
    if (base::Error err = RemoveAll(previous))
      return rollback(done, base::Errorf("clear %s: %w", previous, err));
    if (base::Error err = RemoveAll(fresh))
      return rollback(done, base::Errorf("clear %s: %w", fresh, err));
    // The slow copying happens while the target is still in place. If it fails, this folder needs
    // no restoring, only the earlier ones do.
    if (base::Error err = copyTree(platform::JoinPath(unpacked, f), fresh)) {
      (void)RemoveAll(fresh);
      return rollback(done, base::Errorf("copy %s: %w", f, err));
    }
    // Asked after the restore above, so a folder that was just moved back counts as the previous
    // one.
    bool hadPrevious = Lexists(target);
    if (hadPrevious) {
      if (base::Error err = renameFunc()(target, previous)) {
        (void)RemoveAll(fresh);
        return rollback(done, base::Errorf("move %s aside: %w", f, err));
      }
    }
    if (base::Error err = renameFunc()(fresh, target)) {
      (void)RemoveAll(fresh);
      // This swap is not in `done` yet, so rollback would not bring the old folder back; it is
      // moved back here first.
      if (hadPrevious) {
        if (base::Error back = renameFunc()(previous, target))
          return rollback(done, base::Errorf("move the new %s in: %w; putting the old one back "
                                             "also failed: %w",
                                             f, err, back));
      }
      return rollback(done, base::Errorf("move the new %s in: %w", f, err));
    }
    done.push_back({target, previous, hadPrevious});
  }
  // Only the first folder is read back, so `folders` must not be empty and must start with the
  // main one. The .qv-previous folders still exist here, which is what makes a rollback possible.
  TocVersion got = ReadVersion(addons, folders.front());
  if (!got.Found || got.Version != wanted)
    return rollback(done, base::Errorf("the new %s reads back as version %q, not %q",
                                       folders.front(), got.Version, wanted));
  // The new version is confirmed by now, so a failed deletion is only logged. The next replace
  // clears the leftover before it copies.
  for (const swap& s : done) {
    if (!s.hadPrevious) continue;
    if (base::Error err = RemoveAll(s.previous))
      log.Warn("the previous addon folder could not be deleted",
               {{"folder", s.previous}, {"err", err}});
  }
  return {};
}

}  // namespace qv::addonupdater
