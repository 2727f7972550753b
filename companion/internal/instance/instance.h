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
// line feed; deleted by Release).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "companion/platform/filelock/filelock.h"

namespace qv::instance {

// "the companion is already running"
extern const base::Error ErrRunning;

class Lock {
 public:
  // Writes `address` and a line feed to ui-url.tmp (owner-only) and renames
  // it over ui-url. Errors are the system's, unchanged.
  base::Error PublishURL(const std::string& address);
  // Deletes ui-url (ignoring failure), unlocks and closes the lock file and
  // returns the close's result. companion.lock stays.
  base::Error Release();

  const std::string& home() const { return home_; }

 private:
  friend base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home);
  Lock(std::string home, std::unique_ptr<platform::LockedFile> f)
      : home_(std::move(home)), f_(std::move(f)) {}
  std::string home_;
  std::unique_ptr<platform::LockedFile> f_;
};

// Takes the lock on Home/companion.lock without waiting. Errors:
// "open the instance lock: %w"; ErrRunning when another holder has it;
// "lock the instance lock: %w".
base::Result<std::unique_ptr<Lock>> Acquire(const std::string& home);

// Home/ui-url trimmed of white space; empty when it cannot be read.
std::string RunningURL(const std::string& home);

}  // namespace qv::instance
