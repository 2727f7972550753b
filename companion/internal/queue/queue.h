// The on-disk upload queue: first in, first out, one item leased at a time.
//
// Raw chunks, fight bundles and report completions wait here for the site,
// so nothing is lost while the network or the site is away or the program
// is closed. Each item is two files in the queue folder, named by its
// sequence number: its metadata (`Item`, JSON) and its body (the bytes to
// upload). Both are written atomically, the body first, so a listed item is
// always whole.
//
//   auto q = queue::Queue::Open(dirs.Queue);
//   auto seq = (*q)->Enqueue(chunk, {.Kind = queue::Kind::kRaw, .ReportKey = key, .Offset = at});
//   auto lease = (*q)->Head();          // queue::ErrEmpty when nothing waits
//   if (lease) err = uploaded ? lease->Ack() : lease->Fail(cause);
//
// Leasing: `Head` hands out the oldest item with its body in memory; until
// the lease ends (Ack or Drop delete the item, Fail records the attempt and
// keeps it at the head, Release or the lease's destruction keep it as it
// was) `Head` answers ErrEmpty. A lease is move-only, so a caller that
// returns early never leaves the queue answering "empty" while it holds
// items. The lease lives in memory
// only: after a restart no item is leased. Every call takes the queue's one
// lock, so the pipeline, the drain and the status may call it from several
// threads; the upload of a leased body runs without it.
//
// An item whose metadata cannot be parsed is moved aside (both files get
// the suffix ".corrupt-<8 hex digits>", which the queue ignores, and an
// ERROR is logged) so that it does not hold up the items behind it; one
// whose metadata cannot be read stays at the head until it reads again.
// Temporary files that a crash left (".q-*") are removed by `Open`.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "companion/internal/logging/logging.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::queue {

// "queue: empty": nothing can be leased now (no item, or a lease is out).
extern const base::Error ErrEmpty;

// "queue: the lease has ended": Ack, Drop or Fail on a lease already ended.
extern const base::Error ErrLeaseEnded;

// What an item carries. Stored in its metadata as "raw", "fight" or
// "complete"; kUnknown is any other text, kept in `Item::OtherKind`.
enum class Kind { kUnknown, kRaw, kFight, kComplete };

// The kind's stored text: "raw", "fight", "complete"; "" for kUnknown.
std::string_view KindName(Kind kind);
// The kind that a stored text names; kUnknown for any other text.
Kind KindNamed(std::string_view text);

struct Item {
  int64_t Seq = 0;  // set by Enqueue
  queue::Kind Kind = queue::Kind::kUnknown;
  // The stored text of a kind this program does not know, as it was read;
  // written back unchanged. Empty for a known kind.
  std::string OtherKind;
  std::string ReportKey;    // the report state's key
  int64_t FightIndex = 0;   // fight items
  int64_t Offset = 0;       // raw chunks: report-relative offset of the first byte
  std::string SHA256;       // raw chunks: lower-case hex of the uncompressed bytes
  std::string ContentType;  // fight bundles
  int64_t Attempts = 0;     // failed upload attempts so far
  std::string LastError;    // the last failure's text
  base::Time EnqueuedAt;    // set by Enqueue, UTC

  friend bool operator==(const Item&, const Item&) = default;
};

// The item's kind as stored: KindName(Kind), or OtherKind for kUnknown.
std::string_view KindText(const Item& item);

// The metadata file's content: the item as compact JSON and a newline.
std::string MarshalItem(const Item& item);
// Reads a metadata file's content. Errors: the JSON parser's, or a field
// of the wrong type.
base::Result<Item> ParseItem(std::string_view text);

struct Options {
  // The clock for EnqueuedAt; the system clock when empty.
  std::function<base::Time()> Now;
  // Where the queue logs (moved-aside items, leftovers it cannot remove).
  logging::Logger Log;
  // The file system holding the folder; the machine's when null. Must
  // outlive the queue.
  platform::FileSystem* FS = nullptr;
};

class Queue;

// The oldest item, out on lease. Must not outlive its queue. Move-only. The
// first of Ack, Drop, Fail and Release ends it; later calls change nothing
// and give ErrLeaseEnded. Destroying a lease that has not ended releases it:
// the item stays at the head with its attempts unchanged.
class Lease {
 public:
  queue::Item Item;  // a copy of the leased item's metadata
  std::string Body;  // the body, read whole

  Lease() = default;  // an ended lease
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&& o) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  // Whether the lease still holds its item.
  bool active() const { return q_ != nullptr; }

  // Deletes the item (metadata first, then body) and ends the lease. Files
  // already gone are no failure; another failure to delete is returned, and
  // the lease is over all the same.
  [[nodiscard]] base::Error Ack();
  // The same as Ack, under the name the drain uses for refused items.
  [[nodiscard]] base::Error Drop();
  // Records a failed attempt: Attempts + 1 and, when `cause` is given,
  // LastError = its text; the metadata is rewritten atomically and the
  // item stays at the head. The write's error is returned (the file then
  // keeps its earlier attempts); the lease is over all the same.
  [[nodiscard]] base::Error Fail(const base::Error& cause = {});
  // Ends the lease without counting an attempt: the item stays at the head
  // as it was (a cancelled upload, a program closing).
  void Release();

 private:
  friend class Queue;
  Queue* q_ = nullptr;
  int64_t seq_ = 0;  // the number in the files' names, which the lease acts on
};

class Queue {
 public:
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Opens the queue in `dir`, creating it and its parents (mode 0700) when
  // missing, and removes leftover temporary files. Numbering goes on after
  // the highest item present, or starts at 1. Errors: "create the queue
  // directory: <cause>", "read the queue directory: <cause>".
  static base::Result<std::unique_ptr<Queue>> Open(const std::string& dir, Options o = {});

  // Appends an item with `body`; the caller fills every field but Seq and
  // EnqueuedAt, with Attempts 0. Returns the new sequence number. On failure
  // (the system's error for the temporary file, unwrapped) nothing is left
  // behind and no number is used up.
  base::Result<int64_t> Enqueue(std::string_view body, Item item);

  // A lease on the oldest item, or ErrEmpty. Errors: "read the queue
  // directory: ...", "read queue item N: ...", "read queue body N: ...",
  // and "parse queue item N: ..." when a corrupt item cannot be moved aside.
  // An item whose body file is missing is dropped (its metadata deleted)
  // and the next one is leased.
  base::Result<Lease> Head();

  // A copy of the oldest item's metadata, leased or not; ErrEmpty when there
  // is none or it cannot be read or parsed. Error: "read the queue
  // directory: ...".
  base::Result<Item> Peek();

  // The number of items, the leased one included.
  base::Result<int64_t> Len();

  // How many readable items have this kind.
  base::Result<int64_t> Waiting(queue::Kind kind);

  const std::string& dir() const { return dir_; }

 private:
  friend class Lease;
  Queue(std::string dir, Options o);
  base::Result<std::vector<int64_t>> pending();
  std::string meta(int64_t seq) const;
  std::string body(int64_t seq) const;
  base::Error writeMeta(const Item& item);
  base::Error writeFile(const std::string& path, std::string_view bytes);
  base::Result<std::string> readFile(const std::string& path);
  base::Error moveAside(int64_t seq, const base::Error& why);
  base::Error remove(int64_t seq);
  base::Error fail(Lease* lease, const base::Error& cause);
  void release(int64_t seq);

  std::string dir_;
  Options o_;
  platform::FileSystem* fs_;
  std::mutex mu_;
  int64_t next_ = 1;
  int64_t leased_ = 0;
};

}  // namespace qv::queue
