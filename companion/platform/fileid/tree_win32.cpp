/*
 * Deletes a path depth first. RemoveTree reads the attributes of the top entry and hands them to
 * removeEntry, which empties a real folder by calling itself for each entry found, with the
 * attributes from the listing, and then deletes the entry itself. The first error ends the walk
 * and is passed up unchanged.
 */
#include <windows.h>

#include "companion/platform/fileid/tree.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

base::Error fail(const std::wstring& path) {
  return WindowsPathError("remove", win32::Narrow(path), GetLastError());
}

// Reads the thread's last error, so it belongs right after the call that failed. An entry that has
// already vanished counts as removed.
bool gone() {
  DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

base::Error removeEntry(const std::wstring& path, DWORD attrs) {
  // DeleteFileW refuses a file that is still marked read-only.
  if (attrs & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
  if (folder && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      if (!gone()) return fail(path);
    } else {
      base::Error err;
      do {
        std::wstring name = found.cFileName;
        // Following ".." would climb out of the tree and delete its parent.
        if (name == L"." || name == L"..") continue;
        err = removeEntry(path + L"\\" + name, found.dwFileAttributes);
      } while (!err && FindNextFileW(h, &found));
      // Closed before the folder is removed, on the error path too, since an open search handle
      // can keep the folder in place.
      FindClose(h);
      if (err) return err;
    }
  }
  // A junction or a folder link is a folder entry: removing it leaves its
  // target alone.
  BOOL ok = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!ok && !gone()) return fail(path);
  return {};
}

}  // namespace

base::Error RemoveTree(const std::string& path) {
  // Three characters are always left, so "C:\" does not shrink to "C:", which means the drive's
  // current folder.
  std::wstring wpath = win32::Widen(path);
  while (wpath.size() > 3 && (wpath.back() == L'\\' || wpath.back() == L'/')) wpath.pop_back();
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (gone()) return {};
    return fail(wpath);
  }
  return removeEntry(wpath, attrs);
}

}  // namespace qv::platform
