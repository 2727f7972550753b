// An in-memory platform::FileSystem for tests, with injected failures.
//
//   fakefs::FakeFileSystem fs;
//   fs.Write("/logs/WoWCombatLog.txt", "hello\n", t0);
//   fs.Recreate("/logs/WoWCombatLog.txt");      // same path, another file
//   fs.FailOpen("/logs/WoWCombatLog.txt", err);  // the next opens fail
//   watch::Watcher w(options, fs);
//
// Paths are plain strings; a file's folder is the text before its last
// "/". Folders exist implicitly while a file lies in them, or explicitly
// through MakeDir. Every file gets a fresh identity when it is created (or
// re-created); `ReuseId` gives a new file the identity number of an old
// one with another birth time, as a file system that hands a freed inode to
// the next file does. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::fakefs {

class FakeFileSystem : public platform::FileSystem {
 public:
  // Creates or overwrites the file (keeping its identity when it exists).
  void Write(const std::string& path, std::string data, base::Time mod);
  void Append(const std::string& path, std::string_view data, base::Time mod);
  // Deletes the file and creates a new one under the same path with `data`.
  void Recreate(const std::string& path, std::string data, base::Time mod);
  void Remove(const std::string& path);
  void MakeDir(const std::string& path, base::Time mod);
  // Gives the file the identity index of `from` (with a later birth time).
  void ReuseId(const std::string& path, const std::string& from);

  // Failures of the following calls on `path` (until cleared with an empty
  // error).
  void FailStat(const std::string& path, base::Error err) { failStat_[path] = err; }
  void FailOpen(const std::string& path, base::Error err) { failOpen_[path] = err; }
  void FailRead(const std::string& path, base::Error err) { failRead_[path] = err; }

  // How many bytes were read so far, over all files.
  int64_t bytesRead() const { return bytesRead_; }

  base::Result<std::vector<std::string>> ListDir(const std::string& dir) override;
  base::Result<platform::FileInfo> Stat(const std::string& path) override;
  base::Result<std::unique_ptr<platform::ReadableFile>> OpenRead(const std::string& path) override;

 private:
  struct Node {
    std::string data;
    base::Time mod;
    bool dir = false;
    platform::FileId id;
  };
  class Handle;
  platform::FileId freshId();
  static base::Error failure(const std::map<std::string, base::Error>& m, const std::string& path);

  std::map<std::string, Node> nodes_;
  std::map<std::string, base::Error> failStat_, failOpen_, failRead_;
  uint64_t nextIndex_ = 100;
  int64_t nextBirth_ = 1'000'000'000;
  int64_t bytesRead_ = 0;
};

}  // namespace qv::fakefs
