// The rest of the file system on Linux: open(O_CREAT|O_EXCL|O_NOFOLLOW) for
// new files, mkdir, rename, lstat, symlink, link, fchmod, fsync and
// utimensat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "companion/platform/fileid/internal/posix.h"
#include "companion/platform/fileid/ops.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {
namespace {

// Carries out each file operation with the matching system call and turns a failure into an Error
// that names the step and the path. CreateNew and WriteFileMode hand their descriptor to a
// LinuxWritableFile, which closes it on an early return too, so nothing else may close it. Close
// sets fd_ to -1; after that Write, Sync and SetMode answer EBADF, while another Close succeeds.
// The destructor drops the error of its Close, so a caller who must know calls Close first.
class LinuxWritableFile : public WritableFile {
 public:
  LinuxWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxWritableFile() override { (void)Close(); }

  base::Error Write(std::string_view data) override {
    if (fd_ < 0) return PathError("write", path_, EBADF);
    return internal::WriteAll(fd_, data, path_);
  }

  base::Error Sync() override {
    if (fd_ < 0 || ::fsync(fd_) != 0) return PathError("sync", path_, fd_ < 0 ? EBADF : errno);
    return {};
  }

  base::Error SetMode(unsigned mode) override {
    if (fd_ < 0 || ::fchmod(fd_, static_cast<mode_t>(mode)) != 0)
      return PathError("chmod", path_, fd_ < 0 ? EBADF : errno);
    return {};
  }

  base::Error Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return PathError("close", path_, errno);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// IsLink can be true only for an lstat result, as stat has already followed the link. The mask
// drops the file type: 0100644 becomes 0644. Device and inode together identify a file, so two
// hard links get the same ID.
FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = base::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.IsDir = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.Mode = st.st_mode & 07777;
  info.ID.Volume = st.st_dev;
  info.ID.Index = st.st_ino;
  return info;
}

}  // namespace

base::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path, unsigned mode) {
  int fd = internal::OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  return std::unique_ptr<WritableFile>(new LinuxWritableFile(fd, path));
}

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  int fd = internal::OpenNoLink(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                static_cast<mode_t>(mode));
  if (fd < 0) return internal::OpenError(path, errno);
  LinuxWritableFile f(fd, path);
  // f already owns fd, so this refusal closes it. OpenNoLink may hand back a FIFO or a device,
  // which must not receive the bytes.
  if (!internal::IsRegularFd(fd)) return base::Errorf("open %s: %w", path, ErrNotRegular);
  if (base::Error err = f.Write(data)) return err;
  // open applies the mode only to a file it makes, less the umask: with umask 022, 0666 gives
  // 0644. fchmod sets it exactly, before the sync so that the new bits are flushed too.
  if (base::Error err = f.SetMode(mode)) return err;
  if (base::Error err = f.Sync()) return err;
  return f.Close();
}

base::Error MakeDir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return PathError("mkdir", path, errno);
  return {};
}

base::Error MakeDirsMode(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Parents come first: with only a present, a/b/c recurses to a/b, then to a, which returns at
  // once, and the missing folders are made on the way back.
  if (std::string parent = ParentDir(path); !parent.empty() && parent != path) {
    if (base::Error err = MakeDirsMode(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int code = errno;
    // Another process may have made the folder since the stat above, which is success. Anything
    // else there, a dangling link included, becomes ENOTDIR.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, code == EEXIST ? ENOTDIR : code);
  }
  return {};
}

base::Error Move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Saved before the message is built, as the string work could change errno.
    int code = errno;
    return base::Error::Typed(Errno{code},
                              "rename " + from + " " + to + ": " + std::strerror(code));
  }
  return {};
}

base::Error Chmod(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return PathError("chmod", path, errno);
  return {};
}

base::Error SyncDir(const std::string& dir) {
  int fd = internal::OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  int rc = ::fsync(fd);
  // Taken before close, which may overwrite errno; it counts only when rc is not 0.
  int code = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  if (rc != 0 && code != EINVAL && code != ENOTSUP) return PathError("sync", dir, code);
  return {};
}

base::Result<FileInfo> LinkStat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(PathError("stat", path, errno));
  return infoOf(st);
}

base::Error MakeLink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return PathError("symlink", path, errno);
  return {};
}

base::Error MakeHardLink(const std::string& target, const std::string& path) {
  if (::link(target.c_str(), path.c_str()) != 0) return PathError("link", path, errno);
  return {};
}

base::Error SetModTime(const std::string& path, base::Time t) {
  timespec ts[2];
  // Entry 0 is the access time, entry 1 the modification time.
  ts[0].tv_sec = ts[1].tv_sec = t.Unix();
  ts[0].tv_nsec = ts[1].tv_nsec = t.Nanosecond();
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return PathError("touch", path, errno);
  return {};
}

}  // namespace qv::platform
