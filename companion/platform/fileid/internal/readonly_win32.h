// Lets an operation through a read-only file as on Linux, where a file's
// mode guards its contents, not its name: removing it or replacing it.
// Shared by the Windows implementations of the file system.
#pragma once
#include "companion/platform/win32/win32.h"
//
#include <string>

namespace qv::platform::internal {

// Runs `op` (true on success, GetLastError() set otherwise); when Windows
// refuses it because `path` is a read-only file, runs it once more with the
// attribute dropped, and puts the attribute back when it fails again.
// Returns 0 on success, else the error code.
template <class Op>
DWORD ThroughReadOnly(const std::wstring& path, Op op) {
  if (op()) return 0;
  DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) return code;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY) ||
      (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return code;
  }
  DWORD writable = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(path.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) {
    return code;
  }
  if (op()) return 0;
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attrs);
  return code;
}

}  // namespace qv::platform::internal
