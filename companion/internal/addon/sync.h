// The addon data exchange, one pass a second: upload what the addon
// exported, take answered raid answers out of its file, fetch the site's
// inbox and write it beside every account's SavedVariables file.
//
//   addon::Sync sync({.Paths = savedVariables, .API = site, .Log = log,
//                     .Cache = cache, .StateDir = dirs.State, .Now = clock});
//   base::Error err = sync.Poll(ctx, clock());      // from the main loop
//   auto at = sync.CheckNow(ctx, clock());          // the user's inbox check
//   addon::Status st = sync.Status();               // never waits for a pass
//
// A pass uploads each listed file whose stamp changed since it last went
// up (its exports in batches, its outbox once per version), clears answered
// raid answers once the file's folder is quiet (no file in it but the
// inbox and its .tmp changed in the last 3 seconds), fetches the inbox
// every `Every`, on news or for fresh quiet files, and writes the inbox
// into each quiet folder (a file the game holds open is tried again every
// 30 s, and the 5th busy try copies over it). A failing fetch is tried
// again by Poll only after a back-off (30 s, doubling up to `Every`).
//
// Threads: Poll and CheckNow run one at a time (a run lock); Status takes
// only a small lock over the status. Lock order: the run lock, then the
// Paths function's own lock, the Cache's and the status lock, each taken
// and released in turn; the caller must hold none of them while calling
// Poll or CheckNow.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "companion/internal/addon/exports.h"
#include "companion/internal/addon/inbox.h"
#include "companion/internal/addon/raidanswers.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/logging/logging.h"
#include "companion/internal/state/state.h"

namespace qv::addon {

// What the sync needs of the site (the site client is the only real one).
class API {
 public:
  virtual ~API() = default;
  virtual base::Result<Inbox> AddonInbox(const base::Context& ctx) = 0;
  // One batch of exports, with at most one outbox (null: none).
  virtual base::Result<ExportsResult> PostAddonExports(const base::Context& ctx,
                                                       const std::vector<Export>& exports,
                                                       const Outbox* outbox) = 0;
};

// A refusal by the site, as the sync asks it of an error: the site's
// reason and the fields it refused. The site's API adapter attaches it to
// its refusals (base::Error::Typed, wrapping the refusal), and the sync
// finds it with As<SiteRefusal>().
struct SiteRefusal {
  std::string Reason;
  std::set<std::string> Fields;  // fields the site refused the request for

  bool Refuses(std::string_view field) const { return Fields.count(std::string(field)) > 0; }
};

struct Options {
  std::function<std::vector<std::string>()> Paths;  // required
  std::shared_ptr<addon::API> API;                  // required
  logging::Logger Log;                              // default: discards
  base::Duration Every{};                           // 0: 10 minutes
  std::shared_ptr<addon::Cache> Cache;              // default: a new one
  std::string StateDir;                             // empty: nothing loaded or saved
  std::function<base::Time()> Now;                  // default: base::Now
  RenameFunc Rename;                                // default: the system's Rename (tests inject)
};

struct Checked {
  base::Time At;  // the user's last successful inbox check; zero: never
};

struct Status {
  base::Time SeenAt;            // latest export_seen_at of the inbox's acks
  std::string SimRequestState;  // "queued", "invalid", "duplicate", "needs_premium" or an ack's
  int64_t SentCount = 0;        // exports in the last successful upload
  base::Time SentAt;
  std::string Refusal;  // the site's reason for refusing the character list
  base::Time RefusedAt;
  addon::Checked Checked;
};

// The state of a sim request in the status, from the site's answer to an
// outbox; empty for an answer that leaves it as it was.
std::string SimStateOf(std::string_view answer);

// The exchange as the application service drives it; Sync is the real one,
// and the service's tests put a fake in its place.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual base::Error Poll(const base::Context& ctx, const base::Time& now) = 0;
  virtual base::Result<base::Time> CheckNow(const base::Context& ctx, const base::Time& now) = 0;
  virtual addon::Status Status() const = 0;
};

class Sync : public Exchange {
 public:
  // Loads the two state files when StateDir is set (a failure is logged
  // and starts over).
  explicit Sync(Options options);

  // One pass. Errors: every upload's, fetch's and write's failure, joined.
  base::Error Poll(const base::Context& ctx, const base::Time& now) override;
  // Fetches the inbox at once and writes it where due. Errors: the fetch's
  // (then no time and Checked unchanged), or the writes' joined.
  base::Result<base::Time> CheckNow(const base::Context& ctx, const base::Time& now) override;
  addon::Status Status() const override;

 private:
  struct pendingWrite {
    base::Time since;
    base::Time retryAt;  // zero: at once
    int busy = 0;
  };
  struct futureTime {
    base::Time mod;        // the entry's modification time, later than the clock
    base::Time firstSeen;  // when this sync first saw it with that time
  };
  struct upload {
    bool news = false;
    base::Error err;
  };

  base::Error pass(const base::Context& ctx, const base::Time& now,
                   const std::vector<std::string>& paths);
  upload uploadPath(const base::Context& ctx, const std::string& path);
  base::Error postCharacters(const base::Context& ctx, const std::vector<Export>& exports);
  base::Error postBatches(const base::Context& ctx, const std::vector<Batch>& batches);
  void answered(const ExportsResult& result);
  void clearAnswers(const std::string& path);
  base::Result<base::Time> fetchInbox(const base::Context& ctx, const base::Time& now,
                                      const std::vector<std::string>& paths);
  void readAcks(const Inbox& inbox);
  base::Error flush(const base::Time& now, const std::vector<std::string>& paths);
  bool quiet(const std::string& path, const base::Time& now);
  void markSent(const std::string& path, const std::string& key);
  void sentList(int64_t count);
  void refusedList(const std::string& reason);
  void saveLastSync();

  Options o_;
  std::mutex run_;
  base::Time lastInbox_;
  // After a failed fetch, Poll fetches no sooner than this (zero: no wait).
  base::Time fetchAfter_;
  base::Duration backoff_{};
  std::set<std::string> fresh_;
  std::map<std::string, Stamp> uploaded_;
  std::map<std::string, std::vector<RaidAnswerKey>> clears_;
  state::OutboxSent sent_;
  std::set<std::string> skipLogged_;
  // Files too large to read whose warning is logged already.
  std::set<std::string> largeLogged_;
  // The files of the last pass: one that leaves the list is looked up once
  // more, so that the cache lets go of what it held when the file is gone.
  std::vector<std::string> lastPaths_;
  std::set<int64_t> formatLogged_;
  std::vector<Message> messages_;
  std::string body_;
  bool rendered_ = false;
  std::map<std::string, pendingWrite> pending_;
  int64_t messageCount_ = 0;
  std::map<std::string, futureTime> future_;  // by folder entry path

  mutable std::mutex mu_;
  addon::Status status_;
};

}  // namespace qv::addon
