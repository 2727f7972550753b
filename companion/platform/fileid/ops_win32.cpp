// The rest of the file system on Windows: CreateFileW(CREATE_NEW) with
// FILE_FLAG_OPEN_REPARSE_POINT for new files, CreateDirectoryW, MoveFileExW,
// the read-only attribute for modes, GetFileAttributesExW (which looks at a
// reparse point itself) for LinkStat, CreateSymbolicLinkW, CreateHardLinkW and
// SetFileTime.
#include "companion/platform/win32/win32.h"
//
#include "base/format.h"
#include "companion/platform/fileid/internal/files_win32.h"
#include "companion/platform/fileid/internal/filetime_win32.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {
namespace {

// Carries out the same operations through the Win32 API, with paths widened for the calls and
// failures turned into Errors that name the step and the path. An opened handle passes to a
// win32::Handle once it is known to be valid, so a later return closes it. Permission bits shrink
// to the read-only attribute, taken from the owner's write bit (0200). Times become counts of 100
// ns from 1601: 1'700'000'000 s and 500'000'000 ns give 133'444'736'005'000'000, which
// internal::TimeOf turns back.
FILETIME fileTimeOf(base::Time t) {
  int64_t ticks = t.Unix() * 10'000'000 + t.Nanosecond() / 100 + internal::kEpochDelta;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Owns the handle until Close or the destructor, which drops the error. The handle needs attribute
// access besides write access, because SetMode reads and sets attributes through it.
class WindowsWritableFile : public WritableFile {
 public:
  WindowsWritableFile(win32::Handle h, std::string path)
      : h_(std::move(h)), path_(std::move(path)) {}
  ~WindowsWritableFile() override { (void)Close(); }

  base::Error Write(std::string_view data) override {
    return internal::WriteAll(h_.get(), data, path_);
  }

  base::Error Sync() override {
    if (!FlushFileBuffers(h_.get())) return win32::LastError("sync", path_);
    return {};
  }

  base::Error SetMode(unsigned mode) override {
    // Read first, so that other attributes, such as hidden or archive, survive the write back.
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h_.get(), FileBasicInfo, &info, sizeof info))
      return win32::LastError("chmod", path_);
    DWORD attrs = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((mode & 0200) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
    // A 0 here would mean "leave the attributes alone", and the read-only bit would stay. With
    // mode 0644, 0x21 becomes 0x20, but 0x1 becomes 0 and is written as FILE_ATTRIBUTE_NORMAL.
    info.FileAttributes = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
    if (!SetFileInformationByHandle(h_.get(), FileBasicInfo, &info, sizeof info))
      return win32::LastError("chmod", path_);
    return {};
  }

  base::Error Close() override {
    if (!h_.valid()) return {};
    // Released before the call, so that neither a second Close nor the destructor closes the same
    // value again, which Windows may by then have given to another object.
    HANDLE raw = h_.release();
    if (!CloseHandle(raw)) return win32::LastError("close", path_);
    return {};
  }

 private:
  win32::Handle h_;
  std::string path_;
};

}  // namespace

// Share mode 0 keeps others from opening the file for reading or writing until it is closed. The
// mode is not applied, so the file starts writable until SetMode says otherwise.
base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path, unsigned mode) {
  (void)mode;
  // CREATE_NEW fails on any entry at the path, a link included; the flag
  // keeps the call from ever resolving a reparse point.
  HANDLE raw = CreateFileW(
      win32::Widen(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return base::Fail(win32::LastError("open", path));
  return std::unique_ptr<WritableFile>(new WindowsWritableFile(win32::Handle(raw), path));
}

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  // Shared with every access, so that a file the game holds open can still
  // be written when the game's own sharing allows it.
  HANDLE raw = win32::CreateNoLink(
      win32::Widen(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (raw == INVALID_HANDLE_VALUE) return internal::OpenError(path);
  WindowsWritableFile f(win32::Handle(raw), path);
  // f owns raw by now, so this refusal closes it.
  if (!internal::IsRegularHandle(raw)) return base::Errorf("open %s: %w", path, ErrNotRegular);
  if (base::Error err = f.Write(data)) return err;
  // The read-only attribute limits later opens, not the access this handle already has, so the
  // sync after it still works.
  if (base::Error err = f.SetMode(mode)) return err;
  if (base::Error err = f.Sync()) return err;
  return f.Close();
}

base::Error MakeDir(const std::string& path, unsigned mode) {
  (void)mode;
  if (!CreateDirectoryW(win32::Widen(path).c_str(), nullptr))
    return win32::LastError("mkdir", path);
  return {};
}

base::Error MakeDirsMode(const std::string& path, unsigned mode) {
  DWORD attrs = GetFileAttributesW(win32::Widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return win32::CodeError("mkdir", path, ERROR_DIRECTORY);
  }
  // Climbs to the first parent that exists and makes folders on the way back. For file/sub with a
  // plain file in the way, the error therefore names file, not file/sub.
  if (std::string parent = ParentDir(path); !parent.empty() && parent != path) {
    if (base::Error err = MakeDirsMode(parent, mode)) return err;
  }
  if (!CreateDirectoryW(win32::Widen(path).c_str(), nullptr)) {
    DWORD code = GetLastError();
    // The folder may have appeared since the first look, which is success; anything else there
    // gets the same error as above.
    if (code == ERROR_ALREADY_EXISTS) {
      attrs = GetFileAttributesW(win32::Widen(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
      return win32::CodeError("mkdir", path, ERROR_DIRECTORY);
    }
    return win32::CodeError("mkdir", path, code);
  }
  return {};
}

base::Error Move(const std::string& from, const std::string& to) {
  std::wstring src = win32::Widen(from), dst = win32::Widen(to);
  // Write-through holds the call until the move has reached the disk, which is why SyncDir has
  // nothing to do.
  DWORD code = internal::ReplaceFile(src, dst, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return code == 0 ? base::Error() : win32::CodeError("rename", from + " " + to, code);
}

base::Error Chmod(const std::string& path, unsigned mode) {
  std::wstring w = win32::Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::LastError("chmod", path);
  DWORD want = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if ((mode & 0200) == 0) want |= FILE_ATTRIBUTE_READONLY;
  // A file whose attribute already fits is not touched, so no right to change it is needed.
  if (want != attrs && !SetFileAttributesW(w.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want))
    return win32::LastError("chmod", path);
  return {};
}

base::Error SyncDir(const std::string& dir) {
  (void)dir;
  return {};
}

base::Result<FileInfo> LinkStat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data))
    return base::Fail(win32::LastError("stat", path));
  FileInfo info;
  // The reparse bit decides first, because a junction carries the directory bit as well and would
  // otherwise pass for a folder.
  info.IsLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.IsDir = !info.IsLink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.IsRegular = !info.IsLink && !info.IsDir;
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
  info.Size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.ModTime = internal::TimeOf(data.ftLastWriteTime);
  info.Mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return info;
}

base::Error MakeLink(const std::string& target, const std::string& path) {
  // The link stores this text as given, and Windows does not take a forward slash in it as a
  // separator.
  std::string native = target;
  for (char& c : native)
    if (c == '/') c = '\\';
  std::wstring wpath = win32::Widen(path);
  if (!CreateSymbolicLinkW(wpath.c_str(), win32::Widen(native).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return win32::LastError("symlink", path);
  // Some systems (Wine 8) answer success and make nothing.
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return base::Errorf("symlink %s: the system made no link", path);
  return {};
}

base::Error MakeHardLink(const std::string& target, const std::string& path) {
  if (!CreateHardLinkW(win32::Widen(path).c_str(), win32::Widen(target).c_str(), nullptr))
    return win32::LastError("link", path);
  return {};
}

base::Error SetModTime(const std::string& path, base::Time t) {
  // Attribute access is all SetFileTime needs, and a read-only file still grants it. Without the
  // backup flag CreateFileW could not open a folder.
  HANDLE raw = CreateFileW(win32::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return win32::LastError("touch", path);
  win32::Handle h(raw);
  FILETIME ft = fileTimeOf(t);
  // The nullptr leaves the creation time as it is.
  if (!SetFileTime(h.get(), nullptr, &ft, &ft)) return win32::LastError("touch", path);
  return {};
}

}  // namespace qv::platform
