// The current user's installation folders.
#include "base/format.h"
#include "companion/internal/install/install.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/knownfolders/knownfolders.h"

namespace qv::install {

// The lookups run in turn and the first failure returns, so a caller gets either all three folders
// or one error, never a partly filled result.
base::Result<Folders> WindowsFolders(const paths::Getenv& getenv) {
  auto local = platform::FindKnownFolder(platform::KnownFolder::kLocalAppData);
  if (!local) return base::Fail(base::Errorf("find the local app data folder: %w", local.error()));
  auto programs = platform::FindKnownFolder(platform::KnownFolder::kPrograms);
  if (!programs) {
    return base::Fail(base::Errorf("find the Start menu folder: %w", programs.error()));
  }
  auto home = paths::Home(getenv);
  if (!home) return base::Fail(home.error());
  // The values fill `Install`, `StartMenu` and `Data` by position; all are strings, so a swapped
  // order would still compile.
  return Folders{platform::JoinPath(platform::JoinPath(*local, "Programs"), "Quorvane"), *programs,
                 *home};
}

}  // namespace qv::install
