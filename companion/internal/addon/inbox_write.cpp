// The replacing write of QuorvaneInbox.lua:
//
//   same bytes already there  -> nothing written
//   mkdir -p <folder> (0755); <path>.tmp (0644), made new and never through
//   a link planted in its place: write, fsync, close
//   rename <path>.tmp -> <path>
//     sharing violation (the game holds the file): errInboxBusy, or with
//     force, write the bytes straight into <path>
//   <path>.tmp is removed on every way out.

#include "base/format.h"
#include "companion/internal/addon/files.h"
#include "companion/internal/addon/inbox.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addon {

const base::Error errInboxBusy =
    base::Error::New("addon: the inbox is held open by another process");

namespace {

constexpr std::string_view kInboxName = "QuorvaneInbox.lua";

base::Result<bool> writeInbox(const std::string& path, std::string_view body, bool force,
                              const RenameFunc& renameFn, platform::FileSystem& fs) {
  if (platform::BaseName(path, kGamePaths) != kInboxName)
    return base::Fail(base::Errorf("addon: refusing to write %s: the companion writes only %s.lua",
                                   path, "QuorvaneInbox"));
  if (auto old = fileio::ReadFile(path, fs); old && *old == body) return false;
  if (base::Error err = fileio::MkdirAll(folderOf(path), 0755, fs)) return base::Fail(err);

  // A refused rename (the game holding the inbox open) may fall back to a
  // write in place; any other failure may not.
  base::Error renameErr;
  const fileio::RenameFunc renameOver = [&](const std::string& from, const std::string& to) {
    renameErr = renameFn ? renameFn(from, to) : fs.Rename(from, to);
    return renameErr;
  };
  base::Error err =
      fileio::WriteAtomic(path, body, {.Sibling = ".tmp", .Mode = 0644, .Rename = renameOver}, fs);
  if (!err) return true;
  if (!renameErr || !isSharingViolation(err)) return base::Fail(err);
  if (!force) return base::Fail(base::Errorf("%w: %w", errInboxBusy, err));
  if (base::Error copy = fileio::WriteFileMode(path, body, 0644, fs)) return base::Fail(copy);
  return true;
}

}  // namespace

bool isSharingViolation(const base::Error& err) { return platform::HeldOpenByAnotherProcess(err); }

std::string InboxPath(const std::string& savedVariablesPath) {
  return besideOf(savedVariablesPath, kInboxName);
}

base::Result<bool> WriteInbox(const std::string& path, std::string_view body,
                              const RenameFunc& rename, platform::FileSystem& fs) {
  return writeInbox(path, body, false, rename, fs);
}

base::Result<bool> WriteInboxCopy(const std::string& path, std::string_view body,
                                  const RenameFunc& rename, platform::FileSystem& fs) {
  return writeInbox(path, body, true, rename, fs);
}

}  // namespace qv::addon
