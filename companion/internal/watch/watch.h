// The combat-log watcher: follows the newest combat log of one install.
//
// A `Watcher` looks at an install's `Logs` folder, picks the newest
// "WoWCombatLog*.txt", reads what was appended since the last poll and turns
// the reading into a short list of events: a report opens, data arrived,
// the report closes. Its owner polls it about once a second:
//
//   watch::Watcher w({.Dir = logs, .NewReportIdle = 30min,
//                     .CompleteIdle = 15min, .ReadChunk = 1 << 20});
//   watch::Polled p = w.Poll(base::Now());
//   for (const watch::Event& e : p.Events) apply(e);   // then look at p.Err
//
// Rules of a poll:
//  - The newest file is the one with the latest modification time; on equal
//    times the greater name wins. Folders and entries that cannot be looked
//    at are skipped; a missing folder simply holds no file.
//  - A new watcher starts at the end of the file that is newest at its first
//    poll: what was written before is never read. A file seen later (a new
//    file, a different newest file, the same name re-created, or a file that
//    shrank below what was read) is read from its start, and a report still
//    open on the old file is closed first.
//  - The followed file is read to its end before a newer one is followed
//    (the game writes one log at a time: an older log no longer grows), so
//    a backlog is never cut short by a new log; then the log written next
//    after it (the oldest of those last written later) is followed, and so
//    on up to the newest, so that none of several newer logs is passed
//    over. A file deleted or replaced under its name is left at once.
//  - The watcher remembers the logs it has been through: each file it
//    followed, with the length it had read when it moved on (where its report
//    ended), and the logs that lay in the folder at its first poll, with
//    their lengths then. Such a log, by file identity, that becomes the newest
//    again (the newer one was deleted or renamed away) is read only from
//    that length on, and only when it grew; one that shrank below it is read
//    from its start. A file put in place of the followed one with the same
//    first bytes and at least the length read (a copy of it) is the same
//    log: the report goes on and nothing is read twice.
//  - At most `ReadChunk` bytes are read per poll; a backlog takes several.
//  - Data after more than `NewReportIdle` without data closes the open report
//    and opens a new one in the same poll; an open report with no data for at
//    least `CompleteIdle` is closed.
//
// The clock is the caller's: every event carries the `now` given to the poll.
// A Watcher has no lock and starts no task: one owner calls it. The two free
// readers keep no state and may be called from any thread.
//
// May use: base, platform/fileid.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::watch {

struct Options {
  std::string Dir;                 // the `Logs` folder of the watched install
  base::Duration NewReportIdle{};  // data after more than this begins a new report
  base::Duration CompleteIdle{};   // an open report quiet this long is closed
  int64_t ReadChunk = 0;           // the most bytes read in one poll
};

enum Kind : int {
  KindOpen = 0,   // a report begins at Offset of Path
  KindData = 1,   // Data was read at Offset of Path
  KindClose = 2,  // the open report ends; Offset is the end of what was read
};

struct Event {
  watch::Kind Kind = KindOpen;
  std::string Path;
  int64_t Offset = 0;
  std::string Data;  // KindData only: 1 to ReadChunk bytes
  base::Time At;     // the time given to the poll
};

// The outcome of a poll: the events to apply, in order, and the poll's
// failure. A failed read still returns the events gathered before it (a
// close of the old file, say); the next poll tries the same read again.
struct [[nodiscard]] Polled {
  std::vector<Event> Events;
  base::Error Err;
};

class Watcher {
 public:
  // A watcher that has not started: no file followed, no report open.
  // Stores the options as given. `fs` must outlive the watcher.
  explicit Watcher(Options o, platform::FileSystem& fs = platform::SystemFileSystem());

  // Goes on with a report that was open when the program last ran: follows
  // `path` from file offset `offset` with the report open and its last data
  // at `lastAppend`. Errors: "resume <path>: the saved offset M is
  // negative"; "resume <path>: <cause>" when the file cannot be looked at;
  // "resume <path>: the file is N bytes, shorter than the saved offset M".
  // A failed Resume changes nothing.
  //
  // Bytes before file offset `seenUpTo` were read before the restart and
  // are read again now (a report replays from an earlier offset): they are
  // never cut into a new report by the quiet rule and do not move the last
  // data time, and a read never runs across `seenUpTo`, so the bytes after
  // it are judged against `lastAppend` as the game wrote them.
  // Like any followed file, `path` is read to its end before another file
  // that has become the newest meanwhile.
  [[nodiscard]] base::Error Resume(const std::string& path, int64_t offset, base::Time lastAppend,
                                   int64_t seenUpTo = 0);

  // One poll at time `now`: zero to three events. Errors: "open <path>:
  // <cause>" and "read <path> at <offset>: <cause>" when the followed file
  // cannot be read.
  Polled Poll(base::Time now);

  // Whether a report is open (an open event was returned, or Resume called,
  // and no close since).
  bool IsOpen() const { return open_; }

 private:
  struct Chosen {
    std::string path;
    platform::FileInfo info;
  };
  // A log the watcher has been through: its identity, how far it was read
  // (or how long it was at the first poll), and its first bytes when known.
  struct Known {
    platform::FileId id;
    int64_t end = 0;
    std::string head;
  };
  std::vector<Chosen> logs();
  bool active(Chosen* out);
  bool nextAfter(base::Time after, const std::string& skip, Chosen* out);
  base::Error read(int64_t size, std::string* out);
  Event event(Kind kind, base::Time now) const;
  // Where a file that becomes the followed one is read from (known.cpp).
  void rememberFolder(const std::string& newest, bool resumed);
  void remember(const platform::FileId& id, int64_t end, std::string head);
  int64_t readFrom(const Chosen& chosen);
  bool sameContent(const Chosen& chosen, const std::string& head, int64_t end);
  std::string readHead(const std::string& path, int64_t size);
  void keepHead(int64_t at, std::string_view chunk);

  Options o_;
  platform::FileSystem* fs_;
  bool started_ = false;
  std::string path_;
  bool haveInfo_ = false;
  platform::FileInfo info_;
  int64_t offset_ = 0;
  bool open_ = false;
  base::Time lastAppend_;
  int64_t seenUpTo_ = 0;
  bool polled_ = false;       // the first poll has run
  std::string head_;          // the followed file's first bytes, up to kHeadBytes
  std::vector<Known> known_;  // oldest first, at most kMostKnown
};

// How many first bytes of a log tell it from another one; how many logs the
// watcher remembers.
inline constexpr int64_t kHeadBytes = 4096;
inline constexpr size_t kMostKnown = 1024;

// The bytes of `path` from file offset `from` up to, not including, `to`.
// Never allocates more than the file holds, nor more than kMaxRange.
// Errors: "read <path>: range F..T runs backwards"; "read <path>: range
// F..T starts before the file"; "read <path>: range F..T is longer than
// 1 GiB"; the open or stat error as the file system gives it; "read <path>
// at F..T: <cause>" when fewer bytes could be read (ErrEOF past the end).
inline constexpr int64_t kMaxRange = int64_t{1} << 30;
base::Result<std::string> ReadRange(const std::string& path, int64_t from, int64_t to,
                                    platform::FileSystem& fs = platform::SystemFileSystem());

// The same bytes handed to `each` a piece of at most `piece` bytes at a
// time, in order, read through one open file into `room` (the caller's,
// kept from call to call so that its storage is reused; each piece is a
// view into it, valid until `each` returns). `piece` 0 counts as 1 MiB.
// Errors: those of ReadRange, "read <path> at F..T" naming the piece that
// could not be read whole.
base::Error ReadRangePieces(const std::string& path, int64_t from, int64_t to, size_t piece,
                            std::string* room, const std::function<void(std::string_view)>& each,
                            platform::FileSystem& fs = platform::SystemFileSystem());

// The last "COMBAT_LOG_VERSION" header line that lies wholly before file
// offset `before` (its newline before `before`), looking back at most
// 256 MiB, without its newline. Header lines are short: a line that runs
// across a 1 MiB window boundary is only found when it is at most
// kMaxHeaderLine bytes long. Returns false and no error when none is found.
// Errors: the open error; "read <path> at F..T: <cause>" for a window.
struct HeaderFound {
  std::string Line;
  bool Found = false;
};
base::Result<HeaderFound> LastHeaderBefore(const std::string& path, int64_t before,
                                           platform::FileSystem& fs = platform::SystemFileSystem());

inline constexpr int64_t kHeaderWindow = 1 << 20;     // 1 MiB read per step back
inline constexpr int64_t kHeaderReach = 256LL << 20;  // the farthest look back
inline constexpr int64_t kMaxHeaderLine = 64 << 10;   // longer lines are no header

}  // namespace qv::watch
