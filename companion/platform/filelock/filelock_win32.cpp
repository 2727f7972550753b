// LockFileEx on the file's first byte, exclusive and fail-immediately. The
// lock belongs to the handle: a second handle of the same file, in this
// process or another, is refused it.
#include "companion/platform/win32/win32.h"
//
#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/filelock/filelock.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {
namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

const base::Error ErrLockHeld = base::Error::New("the lock is held by another process");

LockedFile::~LockedFile() {
  if (handle_ != kClosed) CloseHandle(handleOf(handle_));
}

base::Result<std::unique_ptr<LockedFile>> LockedFile::Open(const std::string& path) {
  // Others may read the holder's process id while the lock is held; the
  // file's folder is the user's own, so its default security is the user's.
  // Never through a link: a link planted in its place gives way to a new file.
  HANDLE h = win32::CreateNoLink(win32::Widen(path), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder in the file's place, which Windows refuses as access denied.
    const DWORD code = GetLastError();
    const DWORD attrs = GetFileAttributesW(win32::Widen(path).c_str());
    if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
    }
    return base::Fail(win32::CodeError("open", path, code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
  }
  return std::unique_ptr<LockedFile>(new LockedFile(path, reinterpret_cast<intptr_t>(h)));
}

base::Error LockedFile::TryLock() {
  OVERLAPPED at{};
  if (LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return {};
  }
  DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return ErrLockHeld;
  return win32::CodeError("lock", path_, code);
}

base::Error LockedFile::Unlock() {
  OVERLAPPED at{};
  if (!UnlockFileEx(handleOf(handle_), 0, 1, 0, &at)) return win32::LastError("unlock", path_);
  return {};
}

base::Error LockedFile::Replace(std::string_view data) {
  HANDLE h = handleOf(handle_);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return win32::LastError("truncate", path_);
  }
  // The first byte is locked by this handle, which may write through its
  // own lock.
  while (!data.empty()) {
    DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(h, data.data(), chunk, &wrote, nullptr)) {
      return win32::LastError("write", path_);
    }
    if (wrote == 0) return win32::CodeError("write", path_, ERROR_WRITE_FAULT);
    data.remove_prefix(wrote);
  }
  return {};
}

base::Error LockedFile::Close() {
  if (handle_ == kClosed) return win32::CodeError("close", path_, ERROR_INVALID_HANDLE);
  BOOL ok = CloseHandle(handleOf(handle_));
  handle_ = kClosed;
  if (!ok) return win32::LastError("close", path_);
  return {};
}

}  // namespace qv::platform
