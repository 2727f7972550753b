// Test support for the addon exchange: a temporary folder of game account
// folders, files written with a chosen modification time, and the game's
// way of writing a SavedVariables file.
//
//   addonfix::TempDir dir;                                  // removed at the end
//   std::string p = dir.Account("ACC1");                    // .../ACC1/SavedVariables/Quorvane.lua
//   addonfix::WriteFile(p, addonfix::SavedFile({addonfix::Character("Aria", "Stonecrest")}));
//   addonfix::SetModTime(p, base::Time::FromUnix(1700000000));
//
// May use: base, addon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace qv::addonfix {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // <path>/WTF/Account/<account>/SavedVariables/Quorvane.lua (the folder is
  // made; the file is not).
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

// While it lives, this process cannot write files past `bytes` (a write
// that would fails with EFBIG instead of raising SIGXFSZ): a failing disk
// for the writes under test. The limit before is restored at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t before_ = 0;
  void (*handler_)(int) = nullptr;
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
