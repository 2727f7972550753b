// Test support for the addon exchange: a temporary folder of game account
// folders, files written with a chosen modification time, and the game's
// way of writing a SavedVariables file.
//
//   addonfix::TempDir dir;                                  // removed at the end
//   std::string p = dir.Account("ACC1");                    // .../ACC1/SavedVariables/Quorvane.lua
//   addonfix::WriteFile(p, addonfix::SavedFile({addonfix::Character("Aria", "Stonecrest")}));
//   addonfix::SetModTime(p, base::Time::FromUnix(1700000000));
//
// May use: base, platform/fileid, addon, fakefs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::addonfix {

// A fresh folder in the system's temporary folder, removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // <path>/WTF/Account/<account>/SavedVariables/Quorvane.lua, with "\"
  // on Windows (the folder is made; the file is not).
  std::string Account(std::string_view account) const;

 private:
  std::string path_;
};

// Writes (creating folders as needed) or aborts the test program.
void WriteFile(const std::string& path, std::string_view text);
// The whole file, or "<missing>".
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void SetModTime(const std::string& path, const base::Time& t);
// The file names in a folder, sorted.
std::vector<std::string> List(const std::string& folder);

// A disk that fills up during the write under test: once started, a
// file written through FS() cannot grow past `bytes`, and a write that
// would fails part-way ("write <path>: ..."). On Linux it is the
// process's file size limit (a write past it fails with EFBIG instead of
// raising SIGXFSZ) and FS() the machine's file system; Windows has no
// such limit, and FS() is the machine's with its writes stopped there
// (fakefs::SizeLimited). The state before is restored at the end.
class FileSizeLimit {
 public:
  FileSizeLimit();  // not started
  explicit FileSizeLimit(uint64_t bytes) : FileSizeLimit() { Start(bytes); }
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void Start(uint64_t bytes);
  // The file system to hand to the writes under test.
  platform::FileSystem& FS();

 private:
  bool started_ = false;
  uint64_t before_ = 0;
  void (*handler_)(int) = nullptr;
  std::unique_ptr<platform::FileSystem> fs_;
};

// One character's table as the addon writes it, at two tabs.
std::string Character(std::string_view name, std::string_view realm,
                      std::string_view exportCode = "QV1:code", std::string_view region = "eu");

// A whole `Quorvane.lua` as the game writes it: tabs, `-- [n]` comments on
// positional entries, the characters under QuorvaneDB.characters and, when
// not empty, `outbox` as the text of the outbox table's fields (each
// line at two tabs).
std::string SavedFile(const std::vector<std::string>& characters, std::string_view outbox = "");

}  // namespace qv::addonfix
