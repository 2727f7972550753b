// The queue folder:
//
//   00000000000000000007.json           item 7's metadata (MarshalItem)
//   00000000000000000007.bin            item 7's body, stored unchanged
//   .q-<digits>                         a temporary file of an atomic write
//   00000000000000000007.json.corrupt-1a2b3c4d   moved aside: not parseable
//   00000000000000000007.bin.corrupt-1a2b3c4d
//
// Numbers are decimal, zero-padded to 20 digits, so names sort in order.
// Only names of exactly that form, numbered 1 to 10^18 - 1, are items;
// everything else is ignored (a "-1.json" or "001.json" put there by hand
// is not a second name for an item).
// There is no index: every call lists the folder.
//
// Enqueue writes the body, then the metadata, each through a temporary file
// that is flushed to disk, closed, made owner-only and renamed into place:
// a crash at any point leaves either no item or a whole one (and perhaps a
// temporary file, which Open removes, or a body without metadata, which is
// never listed and is overwritten when its number comes round again).
#include "companion/internal/queue/queue.h"

#include <algorithm>
#include <random>
#include <utility>

#include "base/format.h"
#include "base/numbers.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::queue {

const base::Error ErrEmpty = base::Error::New("queue: empty");
const base::Error ErrLeaseEnded = base::Error::New("queue: the lease has ended");

namespace {

constexpr std::string_view kMetaSuffix = ".json";
constexpr std::string_view kBodySuffix = ".bin";
constexpr std::string_view kTempPrefix = ".q-";

// Item numbers stay below 10^18, far from the 64-bit limit, so that
// numbering can never wrap or stick.
constexpr int64_t kMaxSeq = 999'999'999'999'999'999;

// The number of a metadata file's name as the queue writes it: exactly 20
// decimal digits and ".json", the number 1 to kMaxSeq; 0 for any other
// name ("-1.json", "+1.json", "001.json", a number near the 64-bit limit).
int64_t seqOf(std::string_view name) {
  if (name.size() != 20 + kMetaSuffix.size() || !name.ends_with(kMetaSuffix)) return 0;
  int64_t seq = 0;
  for (char c : name.substr(0, 20)) {
    if (c < '0' || c > '9') return 0;
    if (seq > kMaxSeq / 10) return 0;
    seq = seq * 10 + (c - '0');
  }
  return seq <= kMaxSeq ? seq : 0;
}

std::string randomSuffix() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return base::Sprintf("%08x", static_cast<uint32_t>(rng()));
}

}  // namespace

Queue::Queue(std::string dir, Options o)
    : dir_(std::move(dir)), o_(std::move(o)), fs_(o_.FS ? o_.FS : &platform::SystemFileSystem()) {
  if (!o_.Now) o_.Now = [] { return base::Now(); };
  o_.Log = o_.Log.With({{"component", "queue"}});
}

base::Result<std::unique_ptr<Queue>> Queue::Open(const std::string& dir, Options o) {
  platform::FileSystem& fs = o.FS ? *o.FS : platform::SystemFileSystem();
  if (base::Error err = fs.MakeDirs(dir)) {
    return base::Fail(base::Errorf("create the queue directory: %w", err));
  }
  std::unique_ptr<Queue> q(new Queue(dir, std::move(o)));
  // Temporary files of writes that a crash cut short: never part of an item.
  if (auto names = fs.ListDir(dir)) {
    for (const std::string& name : *names) {
      if (!std::string_view(name).starts_with(kTempPrefix)) continue;
      if (base::Error err = fs.Remove(platform::JoinPath(dir, name))) {
        q->o_.Log.Warn("could not remove a leftover temporary file", {{"err", err}});
      }
    }
  }
  base::Result<std::vector<int64_t>> seqs = q->pending();
  if (!seqs) return base::Fail(seqs.error());
  if (!seqs->empty()) q->next_ = base::SatAdd(seqs->back(), 1);
  return q;
}

base::Result<std::vector<int64_t>> Queue::pending() {
  base::Result<std::vector<std::string>> names = fs_->ListDir(dir_);
  if (!names) return base::Fail(base::Errorf("read the queue directory: %w", names.error()));
  std::vector<int64_t> seqs;
  for (std::string_view name : *names) {
    if (int64_t seq = seqOf(name); seq > 0) seqs.push_back(seq);
  }
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

std::string Queue::meta(int64_t seq) const {
  return platform::JoinPath(dir_, base::Sprintf("%020d%s", seq, kMetaSuffix));
}

std::string Queue::body(int64_t seq) const {
  return platform::JoinPath(dir_, base::Sprintf("%020d%s", seq, kBodySuffix));
}

base::Error Queue::writeFile(const std::string& path, std::string_view bytes) {
  return fileio::WriteAtomic(path, bytes, {.Prefix = kTempPrefix, .Suffix = ""}, *fs_);
}

base::Result<std::string> Queue::readFile(const std::string& path) { return fs_->ReadFile(path); }

base::Error Queue::writeMeta(const Item& item) {
  return writeFile(meta(item.Seq), MarshalItem(item));
}

base::Result<int64_t> Queue::Enqueue(std::string_view bodyBytes, Item item) {
  std::lock_guard lock(mu_);
  if (next_ > kMaxSeq) return base::Fail(base::Error::New("queue: the item numbers are used up"));
  item.Seq = next_;
  item.EnqueuedAt = o_.Now().UTC();
  if (base::Error err = writeFile(body(item.Seq), bodyBytes)) return base::Fail(err);
  if (base::Error err = writeMeta(item)) {
    (void)fs_->Remove(body(item.Seq));
    return base::Fail(err);
  }
  next_++;
  return item.Seq;
}

// Renames both files of a corrupt item to names the listing ignores,
// metadata first (so the item leaves the line at once). Nothing is deleted.
base::Error Queue::moveAside(int64_t seq, const base::Error& why) {
  std::string suffix = ".corrupt-" + randomSuffix();
  std::string metaAside = meta(seq) + suffix;
  if (base::Error err = fs_->Rename(meta(seq), metaAside)) return err;
  o_.Log.Error("a queue item could not be parsed; moved it aside and went on",
               {{"seq", seq}, {"file", metaAside}, {"err", why}});
  base::Error bodyErr = fs_->Rename(body(seq), body(seq) + suffix);
  if (bodyErr && !platform::IsNotExist(bodyErr)) {
    o_.Log.Error("could not move the body of an unparseable queue item aside",
                 {{"seq", seq}, {"err", bodyErr}});
  }
  return {};
}

base::Result<Lease> Queue::Head() {
  std::lock_guard lock(mu_);
  if (leased_ != 0) return base::Fail(ErrEmpty);
  base::Result<std::vector<int64_t>> seqs = pending();
  if (!seqs) return base::Fail(seqs.error());
  for (int64_t seq : *seqs) {
    base::Result<std::string> text = readFile(meta(seq));
    if (!text) {
      // Moved or deleted since the listing: simply not there any more.
      if (platform::IsNotExist(text.error())) continue;
      return base::Fail(base::Errorf("read queue item %d: %w", seq, text.error()));
    }
    base::Result<Item> item = ParseItem(*text);
    if (!item) {
      base::Error err = base::Errorf("parse queue item %d: %w", seq, item.error());
      if (base::Error moveErr = moveAside(seq, err)) {
        return base::Fail(base::Errorf("parse queue item %d: %w", seq,
                                       base::Error::Join({item.error(), moveErr})));
      }
      continue;
    }
    base::Result<std::string> bytes = readFile(body(seq));
    if (!bytes) {
      if (platform::IsNotExist(bytes.error())) {
        (void)fs_->Remove(meta(seq));
        continue;
      }
      return base::Fail(base::Errorf("read queue body %d: %w", seq, bytes.error()));
    }
    leased_ = seq;
    Lease lease;
    lease.Item = std::move(*item);
    lease.Body = std::move(*bytes);
    lease.q_ = this;
    lease.seq_ = seq;
    return lease;
  }
  return base::Fail(ErrEmpty);
}

base::Result<Item> Queue::Peek() {
  std::lock_guard lock(mu_);
  base::Result<std::vector<int64_t>> seqs = pending();
  if (!seqs) return base::Fail(seqs.error());
  if (seqs->empty()) return base::Fail(ErrEmpty);
  base::Result<std::string> text = readFile(meta(seqs->front()));
  if (!text) return base::Fail(ErrEmpty);
  base::Result<Item> item = ParseItem(*text);
  if (!item) return base::Fail(ErrEmpty);
  return item;
}

base::Result<int64_t> Queue::Len() {
  std::lock_guard lock(mu_);
  base::Result<std::vector<int64_t>> seqs = pending();
  if (!seqs) return base::Fail(seqs.error());
  return static_cast<int64_t>(seqs->size());
}

base::Result<int64_t> Queue::Waiting(queue::Kind kind) {
  std::lock_guard lock(mu_);
  base::Result<std::vector<int64_t>> seqs = pending();
  if (!seqs) return base::Fail(seqs.error());
  int64_t n = 0;
  for (int64_t seq : *seqs) {
    base::Result<std::string> text = readFile(meta(seq));
    if (!text) continue;
    base::Result<Item> item = ParseItem(*text);
    if (item && item->Kind == kind) n++;
  }
  return n;
}

base::Error Queue::remove(int64_t seq) {
  std::lock_guard lock(mu_);
  if (leased_ == seq) leased_ = 0;
  if (base::Error err = fs_->Remove(meta(seq))) return err;

  if (base::Error err = fs_->Remove(body(seq))) return err;

  return {};
}

base::Error Queue::fail(Lease* lease, const base::Error& cause) {
  std::lock_guard lock(mu_);
  if (leased_ == lease->seq_) leased_ = 0;
  Item item = lease->Item;
  item.Seq = lease->seq_;
  item.Attempts++;
  if (cause) item.LastError = cause.Message();
  if (base::Error err = writeMeta(item)) return err;
  return {};
}

void Queue::release(int64_t seq) {
  std::lock_guard lock(mu_);
  if (leased_ == seq) leased_ = 0;
}

Lease::Lease(Lease&& o) noexcept
    : Item(std::move(o.Item)),
      Body(std::move(o.Body)),
      q_(std::exchange(o.q_, nullptr)),
      seq_(o.seq_) {}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    Item = std::move(o.Item);
    Body = std::move(o.Body);
    q_ = std::exchange(o.q_, nullptr);
    seq_ = o.seq_;
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (Queue* q = std::exchange(q_, nullptr)) q->release(seq_);
}

// The lease acts on the files it was read from, whatever number their
// content claims: a metadata file whose "seq" disagrees with its name must
// not make an Ack delete another item.
base::Error Lease::Ack() {
  Queue* q = std::exchange(q_, nullptr);
  return q ? q->remove(seq_) : ErrLeaseEnded;
}

base::Error Lease::Drop() { return Ack(); }

base::Error Lease::Fail(const base::Error& cause) {
  if (!q_) return ErrLeaseEnded;
  base::Error err = q_->fail(this, cause);
  q_ = nullptr;
  return err;
}

}  // namespace qv::queue
