// companion.lock: "<pid>\n", locked exclusively while held.
// ui-url:         "<address>\n", written atomically via .ui-url-<digits>.tmp.
#include "companion/internal/instance/instance.h"

#include "base/format.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/paths/paths.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/process/process.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::instance {

const base::Error ErrRunning = base::Error::New("the companion is already running");

// The process id is written only once the lock is taken, so a launch that loses leaves the
// holder's id in the file.
base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home, Options o) {
  auto f = platform::LockedFile::Open(platform::JoinPath(home, "companion.lock"));
  if (!f) return base::Fail(base::Errorf("open the instance lock: %w", f.error()));
  if (base::Error err = (*f)->TryLock()) {
    (void)(*f)->Close();
    // Only a lock held elsewhere becomes ErrRunning, which a second launch tests for; other
    // failures keep the system's error inside.
    if (err.Is(platform::ErrLockHeld)) return base::Fail(ErrRunning);
    return base::Fail(base::Errorf("lock the instance lock: %w", err));
  }
  (void)(*f)->Replace(std::to_string(platform::SelfPid()) + "\n");
  platform::FileSystem* fs = o.FS ? o.FS : &platform::SystemFileSystem();
  // The constructor is private and only Acquire is a friend, so make_unique could not reach it.
  return std::unique_ptr<Lock>(new Lock(home, std::move(*f), fs));
}

base::Error Lock::PublishURL(const std::string& address) {
  // A fresh temporary name each time: a leftover file can neither block the
  // write nor lend the result its mode.
  return fileio::WriteAtomic(platform::JoinPath(home_, "ui-url"), address + "\n",
                             {.Prefix = ".ui-url-", .Suffix = ".tmp", .ModeFirst = true}, *fs_);
}

// ui-url goes while the lock is still held; after the unlock, a new holder could already have
// published its own address there.
base::Error Lock::Release() {
  (void)fs_->Remove(platform::JoinPath(home_, "ui-url"));
  // Empty after an earlier Release: no file is left to unlock or close, and the result is success.
  if (!f_) return {};
  (void)f_->Unlock();
  base::Error err = f_->Close();
  f_.reset();
  return err;
}

std::string RunningURL(const std::string& home, platform::FileSystem& fs) {
  auto text = fs.ReadFile(platform::JoinPath(home, "ui-url"), 64 * 1024);
  if (!text) return "";
  std::string_view v = *text;
  // A fixed set of six characters, so the result does not depend on the locale.
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace qv::instance
