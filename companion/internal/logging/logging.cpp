// The record layout: one JSON object per line,
//   {"time":<local RFC 3339, 3 fraction digits>,"level":<name>,"msg":<text>,<attrs...>}\n
// The log file layout: `companion.log` (current) and `companion.log.1`
// (the one older generation); a write that would pass the limit rolls first.
#include "companion/internal/logging/logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/json.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::logging {
namespace {

// Renders text as a quoted JSON string, so the constructors below can store a value that is ready
// to be pasted after a colon.
std::string jsonText(std::string_view v) {
  std::string out;
  base::AppendJsonString(&out, v);
  return out;
}

// RFC 3339 with exactly three digits of milliseconds.
std::string recordTime(const base::Time& t) {
  base::Civil c = t.Date();
  // The division cuts off the rest instead of rounding: 999999999 ns gives 999, where rounding
  // would give 1000 and a fourth digit.
  std::string out = base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.Year, c.Month, c.Day,
                                  c.Hour, c.Minute, c.Second, c.Nanosecond / 1000000);
  int off = t.OffsetMinutes();
  if (off == 0) return out + "Z";
  // The sign is split off before dividing, because -30 / 60 is 0 and would lose it. An offset of
  // -240 gives 240 / 60 = 4 and 240 % 60 = 0, so "-04:00".
  int abs = off < 0 ? -off : off;
  return out + base::Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", abs / 60, abs % 60);
}

// The error number is a parameter, not read from errno, so File::Write can report EBADF when no
// system call has just failed.
base::Error errnoError(std::string_view what, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", what, path, std::strerror(err));
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
    // A level between or beyond the named ones is still filtered by its number in Enabled, but is
    // printed as INFO.
    default:
      return "INFO";
  }
}

Attr::Attr(std::string_view key, std::string_view value) : key_(key), json_(jsonText(value)) {}
// The unnamed int only picks this overload. The integral templates in the header widen their value
// and pass 0 here, so the delegation cannot select a template again.
Attr::Attr(std::string_view key, int64_t value, int) : key_(key), json_(std::to_string(value)) {}
Attr::Attr(std::string_view key, uint64_t value, int) : key_(key), json_(std::to_string(value)) {}
Attr::Attr(std::string_view key, bool value) : key_(key), json_(value ? "true" : "false") {}
Attr::Attr(std::string_view key, double value) : key_(key) {
  base::AppendJsonDouble(&json_, value);
}
Attr::Attr(std::string_view key, const base::Error& value)
    : key_(key), json_(jsonText(value ? value.Message() : "<nil>")) {}
Attr::Attr(std::string_view key, base::Duration value)
    : key_(key), json_(jsonText(base::FormatDuration(value))) {}
// The three-digit rule of recordTime holds only for the record's own "time" field; a time given as
// an attribute is written by base's RFC3339().
Attr::Attr(std::string_view key, const base::Time& value)
    : key_(key), json_(jsonText(value.RFC3339())) {}

base::Error MemorySink::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  text_.append(record);
  return {};
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    // Text without a final line feed still yields its tail as a line, and end + 1 then ends the
    // loop. "a\nb" gives "a" and "b"; "a\n" gives only "a".
    if (end == std::string::npos) end = text_.size();
    lines.push_back(text_.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

base::Error FdSink::Write(std::string_view record) {
  // Cleared first, so a failure that sets no errno is not reported with the number of some
  // earlier, unrelated error.
  errno = 0;
  if (std::fwrite(record.data(), 1, record.size(), out_) != record.size() ||
      std::fflush(out_) != 0) {
    return base::Errorf("write the log record: %s", std::strerror(errno));
  }
  return {};
}

base::Error TeeSink::Write(std::string_view record) {
  if (base::Error err = first_->Write(record)) return err;
  return second_->Write(record);
}

// The sink and options sit in one shared const Core, so copies and the loggers made by With use
// the same ones and read them without a lock.
Logger::Logger(std::shared_ptr<Sink> sink, LoggerOptions options)
    : core_(std::make_shared<const Core>(Core{std::move(sink), std::move(options)})) {}

Logger Logger::With(std::initializer_list<Attr> attrs) const {
  return With(std::vector<Attr>(attrs));
}

Logger Logger::With(const std::vector<Attr>& attrs) const {
  // Works on a copy, so the logger it is called on keeps its own attributes. Each pair starts with
  // a comma because Format puts this text right after "msg". A key bound twice appears twice.
  Logger out = *this;
  for (const Attr& a : attrs) {
    out.bound_.push_back(',');
    base::AppendJsonString(&out.bound_, a.key());
    out.bound_.push_back(':');
    out.bound_.append(a.json());
  }
  return out;
}

bool Logger::Enabled(Level level) const {
  // A default-constructed logger has no core, so that is tested before anything is read through
  // it.
  return core_ && core_->sink && static_cast<int>(level) >= static_cast<int>(core_->options.Min);
}

std::string Logger::Format(const base::Time& at, Level level, std::string_view msg,
                           std::string_view boundJson, std::initializer_list<Attr> attrs) {
  std::string out = "{\"time\":\"";
  out.append(recordTime(at));
  out.append("\",\"level\":\"");
  out.append(LevelName(level));
  out.append("\",\"msg\":");
  base::AppendJsonString(&out, msg);
  // Pasted in unchecked: it must be empty or start with a comma, as With renders it, or the line
  // is no longer valid JSON.
  out.append(boundJson);
  for (const Attr& a : attrs) {
    out.push_back(',');
    base::AppendJsonString(&out, a.key());
    out.push_back(':');
    out.append(a.json());
  }
  out.append("}\n");
  return out;
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  // Tested first, so a dropped record costs neither a clock call nor any formatting.
  if (!Enabled(level)) return;
  base::Time at = core_->options.Clock ? core_->options.Clock() : base::NowLocal();
  std::string record = Format(at, level, msg, bound_, attrs);
  (void)core_->sink->Write(record);  // logging errors never reach callers
}

// fs_ reads o_ and not the moved-from o, which relies on o_ being declared before fs_. An empty
// clock is replaced here, so Write can call it without a test.
File::File(std::string path, int64_t max, FileOptions o)
    : path_(std::move(path)),
      max_(max),
      o_(std::move(o)),
      fs_(o_.FS ? o_.FS : &platform::SystemFileSystem()) {
  if (!o_.Clock) o_.Clock = [] { return base::Now(); };
}

File::~File() = default;

base::Result<std::shared_ptr<File>> File::Open(const std::string& folder, int64_t max,
                                               FileOptions o) {
  std::string path = platform::JoinPath(folder, "companion.log");
  std::shared_ptr<File> f(new File(std::move(path), max <= 0 ? kDefaultMax : max, std::move(o)));
  if (base::Error err = f->reopen()) return base::Fail(err);
  return f;
}

// Sets file_ and n_ only after both the open and the size read succeeded. Starting n_ at the
// existing size makes bytes from earlier runs count towards the limit. Write calls it with mu_
// held; Open needs no lock, as nobody else has the object yet.
base::Error File::reopen() {
  auto f = fs_->OpenAppend(path_);
  if (!f) return f.error();
  auto size = (*f)->Size();
  if (!size) return size.error();
  file_ = std::move(*f);
  n_ = *size;
  return {};
}

// Moves the current file to companion.log.1 and starts a new one. When the
// rename fails the current file is opened again, so the caller can keep
// writing to it; the error is still returned.
base::Error File::roll() {
  // Closed before the rename, since Windows can refuse to rename a file that is open. If the
  // reopening fails too, file_ stays null and the next Write tries again.
  file_.reset();
  if (base::Error err = fs_->Rename(path_, path_ + ".1")) {
    (void)reopen();
    return base::Errorf("roll %s: %w", path_, err);
  }
  return reopen();
}

base::Error File::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Errorf("write %s: the log file is closed", path_);
  if (!file_) {
    if (base::Error err = reopen()) return err;
  }
  int64_t size = static_cast<int64_t>(record.size());
  // An empty file is never rolled, so an oversized record cannot push out the older generation for
  // nothing. With a limit of 10, 9 + 1 bytes still fit and 9 + 2 roll.
  if (n_ > 0 && n_ + size > max_) {
    base::Time now = o_.Clock();
    // Tries when the last roll worked, when 60 seconds have passed, or when the clock was set back
    // to before the failure, which would otherwise delay the retry until it caught up. After a
    // failure at second 100, 159 waits and 160 tries.
    if (!rollFailing_ || now.Sub(rollFailedAt_) >= kRollRetry || now.Before(rollFailedAt_)) {
      // A failed roll keeps the record in the current file and leaves the
      // roll to a later write.
      rollFailing_ = static_cast<bool>(roll());
      if (rollFailing_) rollFailedAt_ = now;
    }
    if (!file_) return errnoError("write", path_, EBADF);
    // Rolls keep failing: the file stops growing here.
    if (rollFailing_ && n_ + size > 2 * max_) return {};
  }
  if (base::Error err = file_->Append(record)) return err;
  // Counted here and not asked of the file system, so bytes appended by another program are
  // noticed only at the next reopen.
  n_ += size;
  return {};
}

base::Error File::Close() {
  std::lock_guard lock(mu_);
  // The flag is needed besides the reset, because Write takes a null file_ alone as a reason to
  // open the file again.
  closed_ = true;
  file_.reset();
  return {};
}

int64_t File::size() const {
  std::lock_guard lock(mu_);
  return n_;
}

base::Result<Opened> New(const std::string& logsFolder, bool debug, platform::FileSystem& fs) {
  auto file = File::Open(logsFolder, 0, {.FS = &fs});
  if (!file) return base::Fail(file.error());
  // The caller gets the same File the tee writes to. Once it is closed, its writes fail, and the
  // tee then stops passing records to standard error as well.
  auto sink = std::make_shared<TeeSink>(*file, std::make_shared<FdSink>());
  LoggerOptions options;
  options.Min = debug ? Level::kDebug : Level::kInfo;
  return Opened{Logger(sink, options), *file};
}

}  // namespace qv::logging
