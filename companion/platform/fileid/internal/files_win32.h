// Helpers shared by the Windows implementations of the file system.
#pragma once
#include "companion/platform/win32/win32.h"
//
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/format.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::platform::internal {

// Whether `h` is open on a plain file on a disk (not a folder, a pipe or a
// device).
inline bool IsRegularHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The failure to open `path` for writing, GetLastError() set: a folder in
// the file's place (which Windows refuses as access denied) says so.
inline base::Error OpenError(const std::string& path) {
  const DWORD code = GetLastError();
  const DWORD attrs = GetFileAttributesW(win32::Widen(path).c_str());
  if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return base::Errorf("open %s: %w", path, ErrNotRegular);
  }
  return win32::CodeError("open", path, code);
}

// Writes all of `data` to `h`: "write <path>: ...".
inline base::Error WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!WriteFile(h, data.data(), chunk, &put, nullptr)) return win32::LastError("write", path);
    data.remove_prefix(put);
  }
  return {};
}

// Lets an operation through a read-only file as on Linux, where a file's
// mode guards its contents, not its name: removing it or replacing it.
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

// Replaces `dst` by `src` (MoveFileExW with `flags`, through a read-only
// target as above). A file that another handle holds open cannot be
// replaced on Windows, even one opened with FILE_SHARE_DELETE: the rename
// is refused (access denied, or a sharing violation) until that handle is
// closed. The program's readers hold a file only while they read it, so
// the rename is tried again every 10 ms for up to a second before its
// error is given. Returns 0 on success, else the error code.
inline DWORD ReplaceFile(const std::wstring& src, const std::wstring& dst, DWORD flags) {
  constexpr int kTries = 100;
  constexpr auto kPause = std::chrono::milliseconds(10);
  DWORD code = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);
    code = ThroughReadOnly(dst, [&] { return MoveFileExW(src.c_str(), dst.c_str(), flags) != 0; });
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return code;
  }
  return code;
}

}  // namespace qv::platform::internal
