// companion.lock: "<pid>\n", locked exclusively while held.
// ui-url:         "<address>\n", written via ui-url.tmp and a rename.
#include "companion/internal/instance/instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/paths/paths.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::instance {

const base::Error ErrRunning = base::Error::New("the companion is already running");

base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home) {
  auto f = platform::LockedFile::Open(paths::Join(home, "companion.lock"));
  if (!f) return base::Fail(base::Errorf("open the instance lock: %w", f.error()));
  if (base::Error err = (*f)->TryLock()) {
    (void)(*f)->Close();
    if (err.Is(platform::ErrLockHeld)) return base::Fail(ErrRunning);
    return base::Fail(base::Errorf("lock the instance lock: %w", err));
  }
  (void)(*f)->Replace(std::to_string(::getpid()) + "\n");
  return std::unique_ptr<Lock>(new Lock(home, std::move(*f)));
}

base::Error Lock::PublishURL(const std::string& address) {
  std::string tmp = paths::Join(home_, "ui-url.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return platform::PathError("open", tmp, errno);
  std::string data = address + "\n";
  ssize_t n = ::write(fd, data.data(), data.size());
  int writeErr = n < 0 ? errno : (static_cast<size_t>(n) != data.size() ? EIO : 0);
  int closeRc = ::close(fd);
  if (writeErr != 0) return platform::PathError("write", tmp, writeErr);
  if (closeRc != 0) return platform::PathError("close", tmp, errno);
  std::string target = paths::Join(home_, "ui-url");
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return platform::PathError("rename", tmp, errno);
  }
  return {};
}

base::Error Lock::Release() {
  ::unlink(paths::Join(home_, "ui-url").c_str());
  if (!f_) return {};
  (void)f_->Unlock();
  base::Error err = f_->Close();
  f_.reset();
  return err;
}

std::string RunningURL(const std::string& home) {
  auto text = fileio::ReadFile(paths::Join(home, "ui-url"));
  if (!text) return "";
  std::string_view v = *text;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace qv::instance
