// The Linux file system behind FileSystem: readdir, statx and pread.
//
// Identity is (st_dev, st_ino, birth time). The birth time comes from statx
// (STATX_BTIME); a file system that does not report it leaves it 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::platform {

const base::Error ErrEOF = base::Error::New("EOF");

namespace {

class LinuxFile : public ReadableFile {
 public:
  LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxFile() override { ::close(fd_); }

  ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    ReadOutcome out;
    while (out.n < n) {
      ssize_t got = ::pread(fd_, buf + out.n, n - out.n,
                            static_cast<off_t>(offset + static_cast<int64_t>(out.n)));
      if (got < 0) {
        if (errno == EINTR) continue;
        out.err = PathError("read", path_, errno);
        return out;
      }
      if (got == 0) {
        out.err = ErrEOF;
        return out;
      }
      out.n += static_cast<size_t>(got);
    }
    return out;
  }

 private:
  int fd_;
  std::string path_;
};

class LinuxFileSystem : public FileSystem {
 public:
  base::Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return base::Fail(PathError("open", dir, errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return base::Fail(PathError("readdir", dir, err));
    return names;
  }

  base::Result<FileInfo> Stat(const std::string& path) override {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
      return base::Fail(PathError("stat", path, errno));
    }
    FileInfo info;
    info.size = static_cast<int64_t>(sx.stx_size);
    info.modTime = base::Time::FromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info.isDir = S_ISDIR(sx.stx_mode);
    info.id.volume = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info.id.index = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
      info.id.birthNs =
          static_cast<int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    return info;
  }

  base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::Fail(PathError("open", path, errno));
    return std::unique_ptr<ReadableFile>(new LinuxFile(fd, path));
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static LinuxFileSystem fs;
  return fs;
}

}  // namespace qv::platform
