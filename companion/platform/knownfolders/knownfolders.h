// The current user's well-known folders.
//
//   auto local = platform::FindKnownFolder(platform::KnownFolder::kLocalAppData);
//   if (!local) return base::Errorf("find the local app data folder: %w", local.error());
//
// On Windows the shell's known folders (SHGetKnownFolderPath with the
// default flags). On Linux their XDG counterparts: the local application
// data folder is $XDG_DATA_HOME (else $HOME/.local/share) and the Start
// menu's Programs folder is its "applications" folder, where desktop
// entries live.
//
// May use: base, platform/win32.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::platform {

enum class KnownFolder {
  kLocalAppData,  // FOLDERID_LocalAppData
  kPrograms,      // FOLDERID_Programs: the user's Start menu\Programs
};

// The folder's path. Errors: the system's, or "no home folder" on Linux
// when neither variable is set.
base::Result<std::string> FindKnownFolder(KnownFolder folder);

}  // namespace qv::platform
