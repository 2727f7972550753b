// The Windows file system behind FileSystem: FindFirstFileExW, handle
// information and overlapped-offset reads.
//
// Identity is (volume serial number, file index). Every handle is opened
// with read, write and delete sharing, so the game that writes the log is
// never blocked, and it may delete or rename the file while we hold it.
// Size and times are read through such a handle: a folder listing's copy
// of them lags behind a file that is being appended to.
//
// Atomic replacement: <dir>\<prefix><digits><suffix> created new (never
// through a reparse point), written,
// flushed, closed and moved over the target with MoveFileExW (replace
// existing, write through). Owner-only modes are the user's profile's own
// access rules on Windows; nothing else is set.
#include "companion/platform/win32/win32.h"
//
#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/internal/files_win32.h"
#include "companion/platform/fileid/internal/filetime_win32.h"
#include "companion/platform/fileid/internal/tempname.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::platform {
namespace {

// Gives "." when ParentDir finds no folder part, so that the temporary file for a bare file name
// is made in the current folder, beside its target.
std::string dirName(const std::string& path) {
  std::string dir = ParentDir(path);
  return dir.empty() ? "." : dir;
}

// Owns the handle for its whole life. The path serves error messages only, so after a rename they
// still show the name the file was opened by.
class WindowsAppendFile : public AppendFile {
 public:
  WindowsAppendFile(win32::Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  // No offset is passed: OpenAppend's access right sends the bytes to the file's end. WriteAll may
  // need several writes, so after a failure the first part of the data can already be in the file.
  base::Error Append(std::string_view data) override {
    return internal::WriteAll(h_.get(), data, path_);
  }

  base::Error Sync() override {
    if (!FlushFileBuffers(h_.get())) return win32::LastError("sync", path_);
    return {};
  }

  // Asks the system each time instead of counting appended bytes, so records added by another
  // process are included.
  base::Result<int64_t> Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_.get(), &size)) return base::Fail(win32::LastError("stat", path_));
    return static_cast<int64_t>(size.QuadPart);
  }

 private:
  win32::Handle h_;
  std::string path_;
};

// Windows checks sharing in both directions: without FILE_SHARE_WRITE our own open would fail
// while another process has the file open for writing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsFile : public ReadableFile {
 public:
  WindowsFile(win32::Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  // Fills buf from `offset` until n bytes are read, the file ends or a read fails. out.N counts
  // the bytes delivered in all three cases, so an error can come with data. Reading exactly up to
  // the end gives no error; ErrEOF comes with the next read. With n == 0 the loop is skipped and
  // nothing is reported.
  ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    ReadOutcome out;
    while (out.N < n) {
      size_t want = n - out.N;
      // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three calls.
      DWORD chunk = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
      uint64_t at = static_cast<uint64_t>(offset) + out.N;
      OVERLAPPED o{};
      // The position travels with the call, in two halves, so reads do not depend on the handle's
      // file pointer. Offset 5 GiB (0x140000000) becomes Offset 0x40000000 and OffsetHigh 1.
      o.Offset = static_cast<DWORD>(at);
      o.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!ReadFile(h_.get(), buf + out.N, chunk, &got, &o)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
          out.Err = ErrEOF;
          return out;
        }
        out.Err = win32::CodeError("read", path_, code);
        return out;
      }
      // A successful read of nothing also means the end; without this check the loop would never
      // finish.
      if (got == 0) {
        out.Err = ErrEOF;
        return out;
      }
      out.N += got;
    }
    return out;
  }

 private:
  win32::Handle h_;
  std::string path_;
};

// Opens what exists and never creates. `op` is just the verb for the error message, "stat" or
// "open".
base::Result<win32::Handle> openShared(const std::string& path, DWORD access, const char* op) {
  // Backup semantics lets the same call open a folder.
  HANDLE h = CreateFileW(win32::Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(win32::LastError(op, path));
  return win32::Handle(h);
}

class WindowsFileSystem : public FileSystem {
 public:
  base::Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    std::wstring pattern = win32::Widen(dir);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // A missing folder gives ERROR_PATH_NOT_FOUND and is reported as an error. This code means
      // that nothing matched, as in an empty drive root, which has no "." entry.
      if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // empty folder
      return base::Fail(win32::CodeError("open", dir, code));
    }
    std::vector<std::string> names;
    do {
      std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
    } while (FindNextFileW(find, &data));
    // Taken before FindClose, which may overwrite it. The loop ends on errors too, and only
    // ERROR_NO_MORE_FILES means that the list is complete.
    DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return base::Fail(win32::CodeError("readdir", dir, code));
    return names;
  }

  base::Result<FileInfo> Stat(const std::string& path) override {
    // Asking for attributes alone does not clash with other handles' sharing modes, so a file that
    // someone holds exclusively can still be examined.
    auto h = openShared(path, FILE_READ_ATTRIBUTES, "stat");
    if (!h) return base::Fail(h.error());
    BY_HANDLE_FILE_INFORMATION bhi;
    if (!GetFileInformationByHandle(h->get(), &bhi)) {
      return base::Fail(win32::LastError("stat", path));
    }
    FileInfo info;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    info.Size =
        static_cast<int64_t>((static_cast<uint64_t>(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow);
    info.ModTime = internal::TimeOf(bhi.ftLastWriteTime);
    info.IsDir = (bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder's handle also has type FILE_TYPE_DISK, so folders must be ruled out separately.
    info.IsRegular = !info.IsDir && GetFileType(h->get()) == FILE_TYPE_DISK;
    // Derived from the read-only attribute alone; access rules are not reflected.
    info.Mode = (bhi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info.ID.Volume = bhi.dwVolumeSerialNumber;
    info.ID.Index = (static_cast<uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow;
    return info;
  }

  base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    auto h = openShared(path, GENERIC_READ, "open");
    if (!h) return base::Fail(h.error());
    BY_HANDLE_FILE_INFORMATION bhi;
    // openShared opens folders as well, so they are turned away here. The order matters: bhi holds
    // values only once GetFileInformationByHandle has succeeded.
    if (GetFileType(h->get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h->get(), &bhi) ||
        (bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
    }
    return std::unique_ptr<ReadableFile>(new WindowsFile(std::move(*h), path));
  }

  // Readers of `target` find either the old contents or the new, since the data is complete and
  // flushed under another name before the move. The temporary file lies in the target's folder,
  // which keeps the move within one volume.
  base::Error WriteAtomic(const std::string& target, std::string_view data,
                          AtomicOptions o) override {
    std::string dir = dirName(target);
    std::string tmp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10000; attempt++) {
      tmp = internal::TempPath(dir, o.Prefix, o.Suffix);
      raw = CreateFileW(win32::Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      // Only a name already taken leads to another try. Other failures, such as a missing folder,
      // end the loop at once and are reported below.
      if (raw != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (raw == INVALID_HANDLE_VALUE) return win32::LastError("open", tmp);
    win32::Handle h(raw);
    // The handle shares nothing, so it must be closed before the file can be deleted. `err` is
    // built before this runs, so neither call can change the error code it carries.
    auto fail = [&](base::Error err) {
      h.reset();
      DeleteFileW(win32::Widen(tmp).c_str());
      return err;
    };
    if (base::Error err = internal::WriteAll(h.get(), data, tmp)) return fail(err);
    if (!FlushFileBuffers(h.get())) return fail(win32::LastError("sync", tmp));
    // Closed before the move, since Windows would refuse to rename a file held open without delete
    // sharing.
    h.reset();
    if (base::Error err = Move(tmp, target)) {
      DeleteFileW(win32::Widen(tmp).c_str());
      return err;
    }
    return {};
  }

  base::Error MakeDirs(const std::string& path) override { return MakeDirsMode(path, 0700); }

  base::Error Remove(const std::string& path) override {
    std::wstring wide = win32::Widen(path);
    DWORD code = internal::ThroughReadOnly(wide, [&] { return DeleteFileW(wide.c_str()) != 0; });
    // A file or folder that is already missing counts as removed, so Remove can be repeated.
    if (code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return win32::CodeError("remove", path, code);
    }
    return {};
  }

  base::Error Rename(const std::string& from, const std::string& to) override {
    std::wstring src = win32::Widen(from), dst = win32::Widen(to);
    // May block for about a second while another handle holds the target, as ReplaceFile keeps
    // retrying. Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning
    // into a copy.
    DWORD code = internal::ReplaceFile(src, dst, MOVEFILE_REPLACE_EXISTING);
    return code == 0 ? base::Error() : win32::CodeError("rename", from, code);
  }

  base::Result<std::unique_ptr<AppendFile>> OpenAppend(const std::string& path) override {
    // Shared for writing, as on Linux: a second launch appends its own
    // records to the log that the running companion holds open (each
    // write of FILE_APPEND_DATA alone goes to the file's end).
    HANDLE raw = win32::CreateNoLink(win32::Widen(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    // OpenError reads GetLastError() itself, so no other system call may come between the failed
    // open and this line.
    if (raw == INVALID_HANDLE_VALUE) return base::Fail(internal::OpenError(path));
    win32::Handle h(raw);
    if (!internal::IsRegularHandle(h.get())) {
      return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
    }
    return std::unique_ptr<AppendFile>(new WindowsAppendFile(std::move(h), path));
  }
  base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                        unsigned mode) override {
    // The qualifier picks the free function; a plain CreateNew would find this member and call
    // itself. The same holds for the two methods below.
    return platform::CreateNew(path, mode);
  }

  base::Error WriteFileMode(const std::string& path, std::string_view data,
                            unsigned mode) override {
    return platform::WriteFileMode(path, data, mode);
  }

  base::Error MakeDirsMode(const std::string& path, unsigned mode) override {
    return platform::MakeDirsMode(path, mode);
  }
};

}  // namespace

// Built on the first call, which C++ makes thread-safe, and shared by all callers. The object has
// no fields of its own; open files keep their state in the objects returned for them.
FileSystem& SystemFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace qv::platform
