// The Linux file system behind FileSystem: readdir, statx and pread for
// reading; open(O_EXCL), fsync and rename for atomic replacement.
//
// Identity is (st_dev, st_ino, birth time). The birth time comes from statx
// (STATX_BTIME); a file system that does not report it leaves it 0.
//
// Atomic replacement: <dir>/<prefix><digits><suffix> created O_EXCL and
// never through a link (O_NOFOLLOW), written, fsync'd, made 0600 through
// its descriptor, closed, renamed over the target, then <dir> fsync'd.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/internal/posix.h"
#include "companion/platform/fileid/internal/tempname.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::platform {
namespace {

// An empty parent becomes ".", so the temporary file and the folder flush work on the current
// folder.
std::string dirName(const std::string& path) {
  std::string dir = ParentDir(path);
  return dir.empty() ? "." : dir;
}

// Owns the descriptor that OpenAppend hands over. That descriptor was opened with O_APPEND, so the
// kernel moves each write to the current end of the file; the path serves error messages only.
class LinuxAppendFile : public AppendFile {
 public:
  LinuxAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxAppendFile() override { ::close(fd_); }

  base::Error Append(std::string_view data) override {
    return internal::WriteAll(fd_, data, path_);
  }

  base::Error Sync() override {
    if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
    return {};
  }

  base::Result<int64_t> Size() override {
    // Asks the open descriptor, so the answer stays with this file even if its path is renamed or
    // replaced.
    struct stat st;
    if (::fstat(fd_, &st) != 0) return base::Fail(PathError("stat", path_, errno));
    return static_cast<int64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

class LinuxFile : public ReadableFile {
 public:
  LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxFile() override { ::close(fd_); }

  // pread leaves the descriptor's own position alone, so reads at different offsets do not disturb
  // each other. Asked for 100 bytes with 60 left, it gets 60, then 0, and returns N = 60 with
  // ErrEOF. With `n` of 0 it returns at once without an error.
  ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    ReadOutcome out;
    while (out.N < n) {
      ssize_t got = ::pread(fd_, buf + out.N, n - out.N,
                            static_cast<off_t>(offset + static_cast<int64_t>(out.N)));
      if (got < 0) {
        // A signal came before any byte was read; the same range is asked for again.
        if (errno == EINTR) continue;
        out.Err = PathError("read", path_, errno);
        return out;
      }
      if (got == 0) {
        out.Err = ErrEOF;
        return out;
      }
      out.N += static_cast<size_t>(got);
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
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero beforehand.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir, which may overwrite it.
    int err = errno;
    ::closedir(d);
    if (err != 0) return base::Fail(PathError("readdir", dir, err));
    return names;
  }

  base::Result<FileInfo> Stat(const std::string& path) override {
    struct statx sx;
    // Without AT_SYMLINK_NOFOLLOW a link is followed to its target, which is why IsLink keeps its
    // default of false.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
      return base::Fail(PathError("stat", path, errno));
    }
    FileInfo info;
    info.Size = static_cast<int64_t>(sx.stx_size);
    info.ModTime = base::Time::FromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info.IsDir = S_ISDIR(sx.stx_mode);
    info.IsRegular = S_ISREG(sx.stx_mode);
    info.Mode = sx.stx_mode & 07777;
    info.ID.Volume = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info.ID.Index = sx.stx_ino;
    // The mask says which fields the file system filled in. 2 s and 5 ns become 2000000005;
    // without the bit, BirthNs stays 0.
    if (sx.stx_mask & STATX_BTIME) {
      info.ID.BirthNs =
          static_cast<int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    return info;
  }

  base::Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    // Non-blocking, so that a FIFO in the file's place does not wait for a
    // writer; refused right after.
    int fd = internal::OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::Fail(internal::OpenError(path, errno));
    struct stat st;
    // Checks the file that was opened, not whatever the path names by now. O_NONBLOCK can stay
    // set, as it has no effect on reads of a regular file.
    if (::fstat(fd, &st) != 0) {
      // Kept because the close that follows may change errno.
      int code = errno;
      ::close(fd);
      return base::Fail(PathError("stat", path, code));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
    }
    // From here the LinuxFile closes the descriptor; the earlier returns had to do it themselves.
    return std::unique_ptr<ReadableFile>(new LinuxFile(fd, path));
  }

  base::Error WriteAtomic(const std::string& target, std::string_view data,
                          AtomicOptions o) override {
    std::string dir = dirName(target);
    std::string tmp;
    int fd = -1;
    // Only a name already taken leads to another try with a new name; any other error ends the
    // loop at once, and the count keeps it from running forever.
    for (int attempt = 0; attempt < 10000; attempt++) {
      tmp = internal::TempPath(dir, o.Prefix, o.Suffix);
      fd = internal::OpenRetry(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return PathError("open", tmp, errno);

    // Cleans up on failures after the temporary file exists. The caller builds the error first, so
    // errno is read before close or unlink can change it.
    auto fail = [&](base::Error err) {
      if (fd >= 0) ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    };
    // The 0600 given to open is still narrowed by the umask; fchmod sets it exactly.
    if (o.ModeFirst && ::fchmod(fd, 0600) != 0) return fail(PathError("chmod", tmp, errno));
    if (base::Error err = internal::WriteAll(fd, data, tmp)) return fail(err);
    // Must come before the rename: otherwise a power cut could leave the target's name on a file
    // whose content never reached the disk.
    if (::fsync(fd) != 0) return fail(PathError("sync", tmp, errno));
    // Through the open file, never by name: the name may be another's by now.
    if (!o.ModeFirst && ::fchmod(fd, 0600) != 0) return fail(PathError("chmod", tmp, errno));
    int rc = ::close(fd);
    // Linux gives up the descriptor even when close reports an error. Marking it closed keeps
    // `fail` from closing the number again, when another thread may already have it.
    fd = -1;
    if (rc != 0) return fail(PathError("close", tmp, errno));
    if (base::Error err = Move(tmp, target)) {
      ::unlink(tmp.c_str());
      return err;
    }
    // The rename is a change to the folder, so it is the folder that must be flushed for the new
    // name to last.
    return SyncDir(dir);
  }

  base::Error MakeDirs(const std::string& path) override { return MakeDirsMode(path, 0700); }

  base::Error Remove(const std::string& path) override {
    // A missing file counts as removed, so calling this twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    return {};
  }

  base::Error Rename(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from, errno);
    return {};
  }

  base::Result<std::unique_ptr<AppendFile>> OpenAppend(const std::string& path) override {
    // The mode applies only if the file is created here; an existing one keeps its own until the
    // check below.
    int fd = internal::OpenNoLink(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return base::Fail(internal::OpenError(path, errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int code = errno;
      ::close(fd);
      return base::Fail(PathError("stat", path, code));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return base::Fail(base::Errorf("open %s: %w", path, ErrNotRegular));
    }
    // An older file may carry a wider mode; the log stays owner-only.
    if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
      int code = errno;
      ::close(fd);
      return base::Fail(PathError("chmod", path, code));
    }
    return std::unique_ptr<AppendFile>(new LinuxAppendFile(fd, path));
  }
  base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                        unsigned mode) override {
    // The namespace is needed: inside the class the bare name means this member, which would call
    // itself without end. The two methods below do the same.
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

// Built on the first call and shared by all callers. The class has no fields, so threads using it
// at once have no common state in it.
FileSystem& SystemFileSystem() {
  static LinuxFileSystem fs;
  return fs;
}

}  // namespace qv::platform
