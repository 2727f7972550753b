// Atomic replacement: <dir>/<prefix><digits><suffix> created O_EXCL, written,
// fsync'd, closed, chmod 0600, renamed over the target.
#include "companion/internal/fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "companion/platform/syserr/syserr.h"

namespace qv::fileio {
namespace {

std::string randomDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

}  // namespace

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error WriteAtomic(const std::string& target, std::string_view data, TempName temp) {
  std::string dir = DirName(target);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; attempt++) {
    tmp = dir + "/" + std::string(temp.prefix) + randomDigits() + std::string(temp.suffix);
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return platform::PathError("open", tmp, errno);

  auto fail = [&](std::string_view op, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return platform::PathError(op, tmp, code);
  };
  if (temp.modeFirst && ::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail("close", errno);
  if (!temp.modeFirst && ::chmod(tmp.c_str(), 0600) != 0) return fail("chmod", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return base::Error::Typed(platform::Errno{code},
                              "rename " + tmp + " " + target + ": " + std::strerror(code));
  }
  return {};
}

base::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(platform::PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return base::Fail(platform::PathError("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace qv::fileio
