// An in-memory registry hive for tests.
//
//   testing::MemoryRegistry reg;
//   reg.Set(kKey, "InstallLocation", "C:\\Programs\\Quorvane");
//   updater::SyncInstalledVersion(reg.Opener(), exe, "0.2.67");
//   reg.Get(kKey, "DisplayVersion")   // "0.2.67"
//
// Faults: `openErr` answers every open, `setErr` every write; `Writes()`
// counts successful writes. Thread-safe.
//
// May use: base, platform/credstore, platform/opener, platform/process, platform/registry,
// platform/syserr.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "companion/platform/registry/registry.h"

namespace qv::testing {

class MemoryRegistry {
 public:
  // Creates the key when missing.
  void Set(const std::string& key, const std::string& name, const std::string& value);
  void CreateKey(const std::string& key);
  std::optional<std::string> Get(const std::string& key, const std::string& name) const;
  int Writes() const;
  // Keys opened and not closed yet.
  int OpenKeys() const;

  platform::KeyOpener Opener();

  base::Error openErr;
  base::Error setErr;

 private:
  friend class memoryKey;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> keys_;
  int writes_ = 0;
  int open_ = 0;
};

}  // namespace qv::testing
