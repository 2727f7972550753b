// An in-memory platform::FileSystem for tests, with injected failures.
//
//   fakefs::FakeFileSystem fs;
//   fs.Write("/logs/WoWCombatLog.txt", "hello\n", t0);
//   fs.Recreate("/logs/WoWCombatLog.txt");      // same path, another file
//   fs.FailOpen("/logs/WoWCombatLog.txt", err);  // the next opens fail
//   fs.FailNth(fakefs::Op::kRename, 2, err);     // the second rename from now fails
//   fs.SetCapacity(1 << 20);                     // a disk that holds 1 MiB
//   watch::Watcher w(options, fs);
//
// Paths are plain strings; a file's folder is the text before its last
// "/". Folders exist implicitly while a file lies in them, or explicitly
// through MakeDir and MakeDirs. Every file gets a fresh identity when it is
// created (or re-created); `ReuseId` gives a new file the identity number
// of an old one with another birth time, as a file system that hands a
// freed inode to the next file does.
//
// The writing calls behave as the system's do: `WriteAtomic` needs the
// target's folder, replaces the file whole or (on an injected failure)
// leaves it as it was; files it writes are owner-only (`Mode`). Counted
// operations, for `FailNth`: kWrite (each WriteAtomic, each Append, each
// WriteFileMode and each write into a file made by CreateNew), kSync (the
// flush of each WriteAtomic, of each WriteFileMode, each AppendFile::Sync
// and each WritableFile::Sync), kRename (each Rename and the rename of each
// WriteAtomic), kRemove, kMakeDir (each MakeDirs and MakeDirsMode) and
// kOpen (each OpenRead, OpenAppend and CreateNew). Safe for concurrent use
// (one lock).
//
// May use: base, platform/fileid.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::fakefs {

enum class Op { kWrite, kSync, kRename, kRemove, kMakeDir, kOpen };

// "write <path>: No space left on device", as a full disk answers.
base::Error NoSpace(const std::string& path);

class FakeFileSystem : public platform::FileSystem {
 public:
  // Creates or overwrites the file (keeping its identity when it exists).
  void Write(const std::string& path, std::string data, base::Time mod = {});
  void Append(const std::string& path, std::string_view data, base::Time mod = {});
  // Deletes the file and creates a new one under the same path with `data`.
  void Recreate(const std::string& path, std::string data, base::Time mod = {});
  void MakeDir(const std::string& path, base::Time mod = {});
  // Gives the file the identity index of `from` (with a later birth time;
  // with `sameBirth`, `from`'s whole identity, as a file system that keeps
  // no birth times shows it).
  void ReuseId(const std::string& path, const std::string& from, bool sameBirth = false);
  // Marks `path` as something other than a regular file (a FIFO): it
  // lists and stats, and opening it gives ErrNotRegular.
  void MakeSpecial(const std::string& path);

  // The file's content; empty when there is none.
  std::string Read(const std::string& path) const;
  bool Exists(const std::string& path) const;
  // The file's permission bits (0600 for what WriteAtomic and OpenAppend
  // wrote, 0644 for files made by Write and Append).
  int Mode(const std::string& path) const;
  void SetMode(const std::string& path, int mode);

  // Failures of the following calls on `path` (until cleared with an empty
  // error).
  void FailStat(const std::string& path, base::Error err);
  void FailOpen(const std::string& path, base::Error err);
  void FailRead(const std::string& path, base::Error err);

  // The `n`th call of `op` from now (1: the next one) fails with `err`;
  // the calls before and after it succeed. Several may be set at once.
  void FailNth(Op op, int n, base::Error err);
  // Every call of `op` from now fails with `err`, until cleared with an
  // empty error.
  void FailAll(Op op, base::Error err);
  // How many calls of `op` were made so far, failed ones included.
  int64_t Count(Op op) const;
  // The disk holds at most `bytes` of file content in all; a write that
  // would pass it fails with NoSpace and changes nothing. Negative: no
  // limit (the default).
  void SetCapacity(int64_t bytes);
  // Called after each successful counted operation with the operation and
  // its path (the target of a WriteAtomic or a Rename), outside the lock.
  void OnDone(std::function<void(Op, const std::string&)> fn);

  // How many bytes were read so far, over all files.
  int64_t bytesRead() const;

  base::Result<std::vector<std::string>> ListDir(const std::string& dir) override;
  base::Result<platform::FileInfo> Stat(const std::string& path) override;
  base::Result<std::unique_ptr<platform::ReadableFile>> OpenRead(const std::string& path) override;
  base::Error WriteAtomic(const std::string& target, std::string_view data,
                          platform::AtomicOptions o = {}) override;
  base::Error MakeDirs(const std::string& path) override;
  base::Error Remove(const std::string& path) override;
  base::Error Rename(const std::string& from, const std::string& to) override;
  base::Result<std::unique_ptr<platform::AppendFile>> OpenAppend(const std::string& path) override;
  base::Result<std::unique_ptr<platform::WritableFile>> CreateNew(const std::string& path,
                                                                  unsigned mode) override;
  base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) override;
  base::Error MakeDirsMode(const std::string& path, unsigned mode) override;

 private:
  struct Node {
    std::string data;
    base::Time mod;
    bool dir = false;
    bool special = false;
    int mode = 0644;
    platform::FileId id;
  };
  class Handle;
  class Appender;
  class Writer;
  platform::FileId freshId();
  static base::Error failure(const std::map<std::string, base::Error>& m, const std::string& path);
  // Counts a call of `op`; its injected failure, if any. Under mu_.
  base::Error count(Op op);
  bool dirExists(const std::string& dir) const;  // under mu_
  int64_t used() const;                          // under mu_
  void done(Op op, const std::string& path);     // outside mu_
  Node& fileNode(const std::string& path);       // creates; under mu_
  // A handle's write (counted, within the capacity) and sync; outside mu_.
  base::Error appendTo(const std::string& path, std::string_view data);
  base::Error syncOf(const std::string& path);

  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;
  std::map<std::string, base::Error> failStat_, failOpen_, failRead_;
  std::map<Op, int64_t> counts_;
  std::multimap<std::pair<Op, int64_t>, base::Error> failAt_;  // (op, call number)
  std::map<Op, base::Error> failAll_;
  int64_t capacity_ = -1;
  std::function<void(Op, const std::string&)> onDone_;
  uint64_t nextIndex_ = 100;
  int64_t nextBirth_ = 1'000'000'000;
  int64_t bytesRead_ = 0;
};

}  // namespace qv::fakefs

namespace qv::fakefs {

// Forwards every call to another file system (the machine's, typically)
// and calls `after` with the operation and its path once a counted
// operation (as FakeFileSystem counts them) has succeeded. Crash tests use
// it to kill a child process right after a chosen step.
class Observed : public platform::FileSystem {
 public:
  using Hook = std::function<void(Op, const std::string& path)>;
  Observed(platform::FileSystem& inner, Hook after) : inner_(inner), after_(std::move(after)) {}

  base::Result<std::vector<std::string>> ListDir(const std::string& dir) override;
  base::Result<platform::FileInfo> Stat(const std::string& path) override;
  base::Result<std::unique_ptr<platform::ReadableFile>> OpenRead(const std::string& path) override;
  base::Error WriteAtomic(const std::string& target, std::string_view data,
                          platform::AtomicOptions o = {}) override;
  base::Error MakeDirs(const std::string& path) override;
  base::Error Remove(const std::string& path) override;
  base::Error Rename(const std::string& from, const std::string& to) override;
  base::Result<std::unique_ptr<platform::AppendFile>> OpenAppend(const std::string& path) override;
  base::Result<std::unique_ptr<platform::WritableFile>> CreateNew(const std::string& path,
                                                                  unsigned mode) override;
  base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) override;
  base::Error MakeDirsMode(const std::string& path, unsigned mode) override;

 private:
  platform::FileSystem& inner_;
  Hook after_;
};

}  // namespace qv::fakefs

namespace qv::fakefs {

// Forwards every call to another file system (the machine's, typically),
// as an Observed that watches nothing, but once a limit is set, a file
// written through CreateNew or WriteFileMode takes at most that many
// bytes: a write past them puts in what fits and fails with NoSpace, as a
// disk that fills up part-way through a write does. A WriteAtomic of more
// fails with NoSpace(target) and leaves the target as it was, as the
// system's does when its temporary file cannot be written whole.
class SizeLimited : public Observed {
 public:
  // `bytes` < 0: no limit (until SetLimit).
  SizeLimited(platform::FileSystem& inner, int64_t bytes)
      : Observed(inner, [](Op, const std::string&) {}), bytes_(bytes) {}
  void SetLimit(int64_t bytes) { bytes_ = bytes; }

  base::Result<std::unique_ptr<platform::WritableFile>> CreateNew(const std::string& path,
                                                                  unsigned mode) override;
  base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) override;
  base::Error WriteAtomic(const std::string& target, std::string_view data,
                          platform::AtomicOptions o = {}) override;

 private:
  class File;
  std::atomic<int64_t> bytes_;
};

}  // namespace qv::fakefs
