// The Windows file system behind FileSystem: FindFirstFileExW, handle
// information and overlapped-offset reads.
//
// Identity is (volume serial number, file index). Every handle is opened
// with read, write and delete sharing, so the game that writes the log is
// never blocked, and it may delete or rename the file while we hold it.
// Size and times are read through such a handle: a folder listing's copy
// of them lags behind a file that is being appended to.
#include "companion/platform/win32/win32.h"
//
#include "base/format.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::platform {

const base::Error ErrEOF = base::Error::New("EOF");

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000;

base::Time timeOf(FILETIME ft) {
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t sinceUnix = ticks - kEpochDelta;
  int64_t secs = sinceUnix / 10'000'000;
  int64_t rest = sinceUnix % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    secs--;
  }
  return base::Time::FromUnix(secs, rest * 100);
}

class WindowsFile : public ReadableFile {
 public:
  WindowsFile(win32::Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    ReadOutcome out;
    while (out.n < n) {
      size_t want = n - out.n;
      DWORD chunk = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
      uint64_t at = static_cast<uint64_t>(offset) + out.n;
      OVERLAPPED o{};
      o.Offset = static_cast<DWORD>(at);
      o.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!ReadFile(h_.get(), buf + out.n, chunk, &got, &o)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
          out.err = ErrEOF;
          return out;
        }
        out.err = win32::CodeError("read", path_, code);
        return out;
      }
      if (got == 0) {
        out.err = ErrEOF;
        return out;
      }
      out.n += got;
    }
    return out;
  }

 private:
  win32::Handle h_;
  std::string path_;
};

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
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // empty folder
      return base::Fail(win32::CodeError("open", dir, code));
    }
    std::vector<std::string> names;
    do {
      std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
    } while (FindNextFileW(find, &data));
    DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return base::Fail(win32::CodeError("readdir", dir, code));
    return names;
  }

  base::Result<FileInfo> Stat(const std::string& path) override {
    auto h = openShared(path, FILE_READ_ATTRIBUTES, "stat");
    if (!h) return base::Fail(h.error());
    BY_HANDLE_FILE_INFORMATION bhi;
    if (!GetFileInformationByHandle(h->get(), &bhi)) {
      return base::Fail(win32::LastError("stat", path));
    }
    FileInfo info;
    info.size = static_cast<int64_t>((static_cast<uint64_t>(bhi.nFileSizeHigh) << 32) |
                                     bhi.nFileSizeLow);
    info.modTime = timeOf(bhi.ftLastWriteTime);
    info.isDir = (bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.id.volume = bhi.dwVolumeSerialNumber;
    info.id.index = (static_cast<uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow;
    return info;
  }

  base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    auto h = openShared(path, GENERIC_READ, "open");
    if (!h) return base::Fail(h.error());
    return std::unique_ptr<ReadableFile>(new WindowsFile(std::move(*h), path));
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace qv::platform
