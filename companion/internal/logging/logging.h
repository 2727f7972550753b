// The program's one structured logger: JSON lines, one record per line.
//
//   auto opened = logging::New(dirs.Logs, /*debug=*/false);   // file + stderr
//   logging::Logger log = opened->log.With({{"component", "uploader"}});
//   log.Info("item sent", {{"seq", 12}, {"kind", "raw"}});
//   log.Warn("retrying", {{"attempt", 2}, {"in", base::Duration(...)}, {"err", err}});
//
// A record reads
//   {"time":"2024-07-28T14:36:49.528-04:00","level":"INFO","msg":"item
//   sent","component":"uploader","seq":12,"kind":"raw"}
// with "time" the local time with exactly three digits of milliseconds and
// the zone offset ("Z" for UTC), "level" one of "DEBUG", "INFO", "WARN",
// "ERROR", "msg" the message, then the attributes in the order given: those
// bound by `With` first (callers bind `component` there, so it comes
// first), then the call's own. Texts are JSON strings, integers JSON
// numbers, booleans JSON booleans, errors their text, durations their text
// ("1m30s"), times RFC 3339 strings.
//
// Each record is formatted completely and handed to its `Sink` in one
// `Write`, so records never interleave or split. Logging never fails for
// the caller: a sink's error is swallowed.
//
// Tests log into memory:
//
//   auto sink = std::make_shared<logging::MemorySink>();
//   logging::Logger log(sink, {.min = logging::Level::kDebug});
//   ... sink->Lines() ...
//
// A default-constructed `Logger` discards everything. `Logger` is a small
// value, cheap to copy and safe to use from any thread when its sink is
// (every sink here is).
//
// May use: base, platform/fileid.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::logging {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// One key and value pair of a record. The value is rendered to its JSON
// form when the attribute is made, so an `Attr` owns everything it needs.
class Attr {
 public:
  Attr(std::string_view key, std::string_view value);
  Attr(std::string_view key, const char* value) : Attr(key, std::string_view(value ? value : "")) {}
  Attr(std::string_view key, const std::string& value) : Attr(key, std::string_view(value)) {}
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && std::signed_integral<T>)
      Attr(std::string_view key, T value)
      : Attr(key, int64_t{value}, 0) {}
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && std::unsigned_integral<T>)
      Attr(std::string_view key, T value)
      : Attr(key, uint64_t{value}, 0) {}
  Attr(std::string_view key, bool value);
  Attr(std::string_view key, double value);
  // The error's text; "<nil>" for no error.
  Attr(std::string_view key, const base::Error& value);
  // The duration as base::FormatDuration writes it.
  Attr(std::string_view key, base::Duration value);
  // RFC 3339.
  Attr(std::string_view key, const base::Time& value);

  const std::string& key() const { return key_; }
  // The value as JSON text.
  const std::string& json() const { return json_; }

 private:
  Attr(std::string_view key, int64_t value, int);
  Attr(std::string_view key, uint64_t value, int);
  std::string key_;
  std::string json_;
};

// Where finished records go. `Write` receives one whole record, its line
// feed included; it must be safe to call from several threads.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error Write(std::string_view record) = 0;
};

// Keeps every record in memory, for tests.
class MemorySink : public Sink {
 public:
  base::Error Write(std::string_view record) override;
  // Every record so far, each without its line feed.
  std::vector<std::string> Lines() const;
  // Everything written, as it was written.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Writes each record to a C stream (standard error by default) with one
// write and a flush, so records reach it whole and at once.
class FdSink : public Sink {
 public:
  explicit FdSink(std::FILE* out = stderr) : out_(out) {}
  base::Error Write(std::string_view record) override;

 private:
  std::FILE* out_;
};

// Writes each record to `first` and, only when that worked, to `second`:
// a record that fails on the log file does not reach standard error either.
class TeeSink : public Sink {
 public:
  TeeSink(std::shared_ptr<Sink> first, std::shared_ptr<Sink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  base::Error Write(std::string_view record) override;

 private:
  std::shared_ptr<Sink> first_;
  std::shared_ptr<Sink> second_;
};

struct LoggerOptions {
  // Records below this level are dropped.
  Level Min = Level::kInfo;
  // The record's time; the machine's local time when empty.
  std::function<base::Time()> Clock;
};

class Logger {
 public:
  // A logger that discards every record.
  Logger() = default;
  explicit Logger(std::shared_ptr<Sink> sink, LoggerOptions options = {});

  // A logger that adds `attrs` to every record, before the call's own.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger With(const std::vector<Attr>& attrs) const;

  bool Enabled(Level level) const;

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kDebug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kInfo, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kWarn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kError, msg, attrs);
  }

  // The record as it would be written (line feed included), for sinks and
  // tests that need the bytes without a logger.
  static std::string Format(const base::Time& at, Level level, std::string_view msg,
                            std::string_view boundJson, std::initializer_list<Attr> attrs);

 private:
  struct Core {
    std::shared_ptr<Sink> sink;
    LoggerOptions options;
  };
  std::shared_ptr<const Core> core_;
  // The bound attributes, already rendered as `,"key":value` pairs.
  std::string bound_;
};

struct FileOptions {
  // The file system holding the log; the machine's when null. Must outlive
  // the file.
  platform::FileSystem* FS = nullptr;
  // The clock that spaces failed rolls; the system clock when empty.
  std::function<base::Time()> Clock;
};

// The rolling log file `companion.log`: safe for concurrent writers. A
// write that would pass the size limit first moves the file to
// `companion.log.1` (replacing an older one) and starts a new one; a record
// is never split across the roll, and one larger than the whole limit is
// written whole into the new file. The file is owner-only (0600), made so
// when opened even when it already existed with a wider mode.
//
// When a roll fails, the record is still written to the file already open
// and logging goes on; the roll is tried again on a later write, at most
// once a minute. While rolls keep failing, a record that would take the file
// past twice the limit is not written to it (and `Write` reports no
// error, so a tee goes on to standard error) until a roll succeeds.
class File : public Sink {
 public:
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens (appending, created when missing) `folder`/companion.log with the
  // size limit `max` bytes (0 or less: 4 MiB). Errors: the open or the size
  // read failed.
  static base::Result<std::shared_ptr<File>> Open(const std::string& folder, int64_t max = 0,
                                                  FileOptions o = {});

  base::Error Write(std::string_view record) override;
  // Closes the file; later writes fail.
  base::Error Close();

  const std::string& path() const { return path_; }
  // The bytes in the current file.
  int64_t size() const;

  static constexpr int64_t kDefaultMax = 4 * 1024 * 1024;
  // The least time between two tries of a failing roll.
  static constexpr base::Duration kRollRetry = std::chrono::seconds(60);

 private:
  File(std::string path, int64_t max, FileOptions o);
  base::Error reopen();
  base::Error roll();

  std::string path_;
  int64_t max_;
  FileOptions o_;
  platform::FileSystem* fs_;
  mutable std::mutex mu_;
  std::unique_ptr<platform::AppendFile> file_;  // null: to be opened again
  bool closed_ = false;                         // after Close: no more writes
  int64_t n_ = 0;
  bool rollFailing_ = false;
  base::Time rollFailedAt_;
};

struct Opened {
  Logger Log;
  std::shared_ptr<logging::File> File;
};

// The program's logger: records go to `logsFolder`/companion.log first and
// to standard error second, at DEBUG and up when `debug` is set, else INFO
// and up. A failure to open the file is returned unchanged.
base::Result<Opened> New(const std::string& logsFolder, bool debug,
                         platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::logging
