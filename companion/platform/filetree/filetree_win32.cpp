// Attributes, not std::filesystem: FILE_ATTRIBUTE_REPARSE_POINT marks a
// junction or symbolic link, which is removed as itself (RemoveDirectoryW
// for one that stands for a folder, DeleteFileW for one to a file). Read-only
// files are made writable before they are deleted, as the swap must be
// able to clear any folder it made.
#include "companion/platform/filetree/filetree.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {

namespace {

std::wstring longPath(const std::string& path) { return win32::Widen(path); }

}  // namespace

EntryKind KindOf(const std::string& path) {
  DWORD attr = ::GetFileAttributesW(longPath(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
  if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attr & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

base::Error RemoveTree(const std::string& path) {
  std::wstring w = longPath(path);
  DWORD attr = ::GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return win32::CodeError("remove", path, code);
  }
  const bool folder = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attr & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(w.c_str(), attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (folder && !link) {
    base::Error first;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((w + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        base::Error err = RemoveTree(path + "\\" + win32::Narrow(name));
        if (err && !first) first = err;
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
    if (first) return first;
  }
  BOOL ok = folder ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
  if (!ok) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return win32::CodeError("remove", path, code);
  }
  return {};
}

}  // namespace qv::platform
