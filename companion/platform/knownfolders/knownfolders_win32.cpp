// The shell's known folders, asked with the default flags.
#include "companion/platform/win32/win32.h"
//
#include <knownfolders.h>
#include <shlobj.h>

#include "base/format.h"
#include "companion/platform/knownfolders/knownfolders.h"

namespace qv::platform {

base::Result<std::string> FindKnownFolder(KnownFolder folder) {
  const KNOWNFOLDERID* id = nullptr;
  switch (folder) {
    case KnownFolder::kLocalAppData:
      id = &FOLDERID_LocalAppData;
      break;
    case KnownFolder::kPrograms:
      id = &FOLDERID_Programs;
      break;
    default:
      return base::Fail(base::Error::New("unknown folder"));
  }
  PWSTR path = nullptr;
  // The null token asks for the current user's folder.
  HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &path);
  if (FAILED(hr)) {
    // The shell wants its buffer released even after a failure; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return base::Fail(base::Errorf("known folder: HRESULT 0x%08X", static_cast<uint32_t>(hr)));
  }
  // Converted before the free, since `path` points into memory that is gone afterwards.
  std::string out = win32::Narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace qv::platform
