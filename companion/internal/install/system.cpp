// What the Windows and the Linux system steps share.
#include "base/format.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::install {

// Returns the number of bytes copied, which the setup passes on to the uninstall entry. The source
// is read whole before the destination is touched, so a missing or unreadable source leaves the
// installed copy as it was.
base::Result<int64_t> CopyExecutable(const std::string& source, const std::string& dest,
                                     base::Duration retryEvery) {
  platform::FileSystem& fs = platform::SystemFileSystem();
  auto content = fs.ReadFile(source);
  if (!content) return base::Fail(content.error());
  // A bare file name has no parent, and then there is no folder to make.
  if (std::string folder = platform::ParentDir(dest); !folder.empty()) {
    if (base::Error err = platform::MakeDirsMode(folder, 0755)) return base::Fail(err);
  }
  // Through a `.new` sibling made new, never through a link that someone
  // planted under its name; a running copy may hold the target for a moment.
  if (base::Error err = fileio::WriteAtomic(
          dest, *content,
          {.Sibling = ".new", .Mode = 0755, .RenameAttempts = 30, .RenameEvery = retryEvery}, fs))
    return base::Fail(err);
  return static_cast<int64_t>(content->size());
}

// Creates the key if needed and writes the values in turn. The first error stops further writes,
// but values written before it stay in the key.
base::Error WriteUninstallEntry(const Entry& entry) {
  auto key = platform::CreateUserKey(std::string(kUninstallKey));
  if (!key) return key.error();
  base::Error err;
  const std::pair<const char*, const std::string*> texts[] = {
      {"DisplayName", &entry.DisplayName},         {"DisplayIcon", &entry.DisplayIcon},
      {"DisplayVersion", &entry.DisplayVersion},   {"Publisher", &entry.Publisher},
      {"InstallLocation", &entry.InstallLocation}, {"UninstallString", &entry.UninstallString},
      {"URLInfoAbout", &entry.URLInfoAbout}};
  for (const auto& [name, value] : texts) {
    if (!err) err = (*key)->SetString(name, *value);
  }
  if (!err) err = (*key)->SetDword("NoModify", 1);
  if (!err) err = (*key)->SetDword("NoRepair", 1);
  if (!err) err = (*key)->SetDword("EstimatedSize", entry.EstimatedSize);
  // The key is closed even after a failed write. The write's error takes precedence, and an error
  // from closing is returned when the writes went through.
  base::Error closed = (*key)->Close();
  return err ? err : closed;
}

}  // namespace qv::install
