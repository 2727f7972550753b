// The game's side of a combat log, for qv-game-writer: the file opened as
// the game opens it, appended to and held open until closed. On Windows it
// is shared with readers and writers but not with a delete or a rename; on
// Linux it is a plain file opened for appending.
//
//   auto log = gamewriter::LogFile::Open(path);   // nullptr when it cannot
//   log->Append("line 0000\n");
//   gamewriter::Pause(40);
//
// May use: base, logwriter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qv::gamewriter {

class LogFile {
 public:
  virtual ~LogFile() = default;  // closes the file
  // Opens (or creates) the log at `path` for appending; nullptr on failure.
  static std::unique_ptr<LogFile> Open(const std::string& path);
  // Appends all of `bytes`; false on failure.
  virtual bool Append(std::string_view bytes) = 0;
};

// Waits `ms` milliseconds.
void Pause(int ms);

}  // namespace qv::gamewriter
