// One companion per user and data folder, and the rendezvous through which
// a second launch finds the running one's window.
//
//   auto lock = instance::Acquire(dirs.Home);
//   if (!lock && lock.error().Is(instance::ErrRunning)) {
//     std::string url = instance::RunningURL(dirs.Home);   // hand over
//   }
//   (*lock)->PublishURL("http://127.0.0.1:5173/tok/");
//   (*lock)->Release();
//
// Files in Home: `companion.lock` (the holder's process id and a line feed;
// it stays after the holder ends) and `ui-url` (the window address and a
// line feed, owner-only; deleted by Release).
//
// May use: base, platform/fileid, platform/filelock, platform/process, platform/syserr, fileio,
// paths.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/filelock/filelock.h"

namespace qv::instance {

// "the companion is already running"
extern const base::Error ErrRunning;

struct Options {
  // The file system for ui-url; the machine's when null. Must outlive the
  // lock. (The lock file itself goes through platform/filelock.)
  platform::FileSystem* FS = nullptr;
};

class Lock {
 public:
  // Writes `address` and a line feed to a new owner-only temporary file
  // (".ui-url-<digits>.tmp") and renames it over ui-url, which is then
  // owner-only whatever mode an older one had. Errors are the system's,
  // unchanged.
  base::Error PublishURL(const std::string& address);
  // Deletes ui-url (ignoring failure), unlocks and closes the lock file and
  // returns the close's result. companion.lock stays.
  base::Error Release();

  const std::string& home() const { return home_; }

 private:
  friend base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home, Options o);
  Lock(std::string home, std::unique_ptr<platform::LockedFile> f, platform::FileSystem* fs)
      : home_(std::move(home)), f_(std::move(f)), fs_(fs) {}
  std::string home_;
  std::unique_ptr<platform::LockedFile> f_;
  platform::FileSystem* fs_;
};

// Takes the lock on Home/companion.lock without waiting. Errors:
// "open the instance lock: %w"; ErrRunning when another holder has it;
// "lock the instance lock: %w".
base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home, Options o = {});

// Home/ui-url trimmed of white space; empty when it cannot be read.
std::string RunningURL(const std::string& home,
                       platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::instance
