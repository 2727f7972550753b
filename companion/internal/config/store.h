// The settings file as the running program keeps it: one owner that holds
// the settings of `config.json`, validates and saves every change
// atomically under its own lock, and is the only code that reads or
// writes the file once the program has started.
//
//   auto settings = config::Store::Open(dirs.ConfigFile());   // Load's errors
//   config::Config cfg = (*settings)->Settings();             // no device token
//   base::Error err = (*settings)->Update([](config::Config& c) { c.AccountLabel = "Ann"; });
//
// The device token that the settings-file token store keeps in the file is
// the store's business too (Token, SetToken): Settings() never carries it,
// and a save of the settings writes the token the file holds, whatever
// `DeviceToken` the saved copy names.
//
// Threads: every method from any thread. The lock is a leaf lock, held
// while the file is written.
//
// May use: base, platform/fileid, platform/syserr, character, fileio.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "companion/internal/config/config.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::config {

class Store {
 public:
  // Reads `path` once (Load: a missing file gives Default()). Errors: Load's.
  static base::Result<std::shared_ptr<Store>> Open(
      const std::string& path, platform::FileSystem& fs = platform::SystemFileSystem());
  // A store over settings already read from `path`; nothing is read.
  Store(std::string path, Config file, platform::FileSystem& fs = platform::SystemFileSystem());
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return path_; }

  // The settings, with an empty DeviceToken.
  Config Settings() const;

  // Validates and saves `next` (with the file's token), then holds it.
  // Errors: Save's (Validate's unchanged, the system's); nothing changes
  // then.
  base::Error Save(Config next);
  // Save of the held settings after `change`, which runs under the lock.
  base::Error Update(const std::function<void(Config&)>& change);

  // The token kept in the file; empty when there is none.
  std::string Token() const;
  // Saves the settings with `token` in the file. Errors: Save's.
  base::Error SetToken(const std::string& token);

 private:
  base::Error write(Config next);  // mu_ held

  const std::string path_;
  platform::FileSystem& fs_;
  mutable std::mutex mu_;
  Config file_;  // guarded by mu_: the file's settings, token included
};

}  // namespace qv::config
