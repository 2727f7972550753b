// One pass of the addon exchange (Poll):
//
//   for each path:   upload (stamp changed?) -> exports in batches, the
//                    outbox once per key -> news, fresh, clears
//   for each path with answered raid answers and a quiet folder: clear them
//   fetch the inbox  on news, for fresh quiet paths, or every `Every`
//                    (after a failed fetch: not before the back-off ends)
//   flush            write the inbox into every due, quiet folder
//
// What outlives a run: the outbox keys the site answered (outbox-sent.json)
// and the last upload of the character list (last-sync.json), both in
// <StateDir>/addon.
#include "companion/internal/addon/sync.h"

#include <algorithm>

#include "base/format.h"
#include "companion/internal/addon/files.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::addon {

namespace {

// Files stamped less than this long ago mark their folder as busy. An age of exactly 3 seconds
// already counts as quiet.
constexpr base::Duration kQuiet = std::chrono::seconds(3);
constexpr base::Duration kBusyRetry = std::chrono::seconds(30);
constexpr base::Duration kFirstBackoff = std::chrono::seconds(30);
// Busy tries are at least kBusyRetry apart, so the fifth, which copies over the file, comes no
// sooner than two minutes after the first.
constexpr int kBusyTries = 5;

// The first refusal in the error's chain, or null.
const SiteRefusal* refusalOf(const base::Error& err) { return err.As<SiteRefusal>(); }

// False for an error that carries no refusal, such as one from the transport, so callers treat
// that as a failure to try again.
bool refused(const base::Error& err, std::string_view field) {
  const SiteRefusal* r = refusalOf(err);
  return r != nullptr && r->Refuses(field);
}

// Falls back to the error's own message when there is no refusal or its reason is empty.
std::string reasonOf(const base::Error& err) {
  const SiteRefusal* r = refusalOf(err);
  if (r != nullptr && !r->Reason.empty()) return r->Reason;
  return err.Message();
}

// Picks the answers the site has settled. One with another status gets no key and so is not asked
// to be cleared from the addon's file.
std::vector<RaidAnswerKey> answeredKeys(const OutboxResult& r) {
  std::vector<RaidAnswerKey> keys;
  for (const RaidAnswerResult& a : r.RaidAnswer)
    if (a.Status == "accepted" || a.Status == "refused")
      keys.push_back({.Character = a.Character, .RaidID = a.RaidID, .AnsweredAt = a.AnsweredAt});
  return keys;
}

}  // namespace

// Only "premium_required" changes its name on the way. An unknown answer gives an empty string,
// which answered() takes as "keep the state".
std::string SimStateOf(std::string_view answer) {
  if (answer == "queued") return "queued";
  if (answer == "invalid") return "invalid";
  if (answer == "duplicate") return "duplicate";
  if (answer == "premium_required") return "needs_premium";
  return "";
}

// Fills in the defaults, then restores what an earlier run saved. Upload stamps are not saved, so
// after a restart each file with exports goes up once more, while the restored outbox keys keep an
// answered outbox from going with it.
Sync::Sync(Options options) : o_(std::move(options)) {
  o_.Log = o_.Log.With({{"component", "addon"}});
  if (o_.Every <= base::Duration(0)) o_.Every = std::chrono::minutes(10);
  if (!o_.Cache) o_.Cache = std::make_shared<addon::Cache>();
  // This clock only dates uploads and refusals in the status. Intervals, back-off and quiet checks
  // use the time the caller passes in.
  if (!o_.Now) o_.Now = [] { return base::Now(); };
  if (!o_.StateDir.empty()) {
    state::LoadedOutboxSent loaded = state::LoadOutboxSent(o_.StateDir);
    sent_ = std::move(loaded.Sent);
    if (loaded.Err)
      o_.Log.Warn("could not read which outboxes the site has answered; starting over",
                  {{"err", loaded.Err}});
    auto last = state::LoadLastSync(o_.StateDir);
    if (!last) {
      o_.Log.Warn("could not read when the characters last went up; starting over",
                  {{"err", last.error()}});
    } else {
      status_.SentCount = last->Count;
      status_.SentAt = last->At;
      status_.Refusal = last->Refusal;
      status_.RefusedAt = last->RefusedAt;
    }
  }
}

addon::Status Sync::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

base::Error Sync::Poll(const base::Context& ctx, const base::Time& now) {
  std::lock_guard<std::mutex> run(run_);
  // The list is taken once, so the pass and the flush work on the same files.
  std::vector<std::string> paths = o_.Paths ? o_.Paths() : std::vector<std::string>{};
  base::Error passErr = pass(ctx, now, paths);
  // Runs even when the pass failed, because writes queued by an earlier fetch may be due by now.
  base::Error flushErr = flush(now, paths);
  return base::Error::Join({passErr, flushErr});
}

base::Result<base::Time> Sync::CheckNow(const base::Context& ctx, const base::Time& now) {
  std::lock_guard<std::mutex> run(run_);
  std::vector<std::string> paths = o_.Paths ? o_.Paths() : std::vector<std::string>{};
  // Ignores both the interval and the back-off, but a failure here still lengthens the back-off
  // that Poll observes.
  auto at = fetchInbox(ctx, now, paths);
  if (!at) return base::Fail(at.error());
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.Checked.At = *at;
  }
  if (base::Error err = flush(now, paths)) return base::Fail(err);
  return *at;
}

base::Error Sync::pass(const base::Context& ctx, const base::Time& now,
                       const std::vector<std::string>& paths) {
  std::vector<base::Error> errs;
  bool news = false;
  for (const std::string& path : paths) {
    upload u = uploadPath(ctx, path);
    // uploadPath is called before this test, so news from one file does not keep the later ones
    // from going up.
    news = news || u.news;
    errs.push_back(u.err);
  }
  // Comes after the uploads, so keys the site has just returned can be cleared in the same pass,
  // and clearAnswers can compare the file with the stamp just recorded.
  for (const std::string& path : paths) {
    auto it = clears_.find(path);
    if (it != clears_.end() && !it->second.empty() && quiet(path, now)) clearAnswers(path);
  }
  std::vector<std::string> quietFresh;
  for (const std::string& path : paths)
    if (fresh_.count(path) > 0 && quiet(path, now)) quietFresh.push_back(path);

  // The zero test makes the first pass fetch at once. After that, with a 10 minute interval and a
  // fetch at 12:00, a pass without news or fresh quiet files leaves the inbox alone until 12:10.
  if (!news && quietFresh.empty() && !lastInbox_.IsZero() && now.Sub(lastInbox_) < o_.Every)
    return base::Error::Join(std::move(errs));
  // A failed fetch is not tried again on every pass: wait out the back-off.
  if (!fetchAfter_.IsZero() && now.Before(fetchAfter_)) return base::Error::Join(std::move(errs));
  auto fetched = fetchInbox(ctx, now, paths);
  if (!fetched) {
    errs.push_back(fetched.error());
    return base::Error::Join(std::move(errs));
  }
  // Forgotten only after a successful fetch, so a failed one is still owed to these files. Fresh
  // files whose folder was busy stay in the set and cause another fetch once quiet.
  for (const std::string& path : quietFresh) fresh_.erase(path);
  return base::Error::Join(std::move(errs));
}

Sync::upload Sync::uploadPath(const base::Context& ctx, const std::string& path) {
  auto saved = o_.Cache->Saved(path);
  if (!saved) {
    // A file too large to read says so once, not on every pass.
    const bool tooLarge = saved.error().Is(ErrSavedTooLarge);
    if (!platform::IsNotExist(saved.error()) && (!tooLarge || largeLogged_.insert(path).second))
      o_.Log.Warn("could not read the addon's saved variables",
                  {{"path", path}, {"err", saved.error()}});
    return {};
  }
  // Readable again, so if the file later grows too large the warning is logged anew.
  largeLogged_.erase(path);
  const std::vector<Export>& exports = *saved->Vars.Exports;
  // Without exports nothing is sent, not even an outbox, and no stamp is recorded.
  if (exports.empty()) return {};
  if (auto it = uploaded_.find(path); it != uploaded_.end() && it->second.eq(saved->Stamp))
    return {};

  // A local copy: resetting it below leaves the outbox out of this upload only.
  std::optional<Outbox> outbox = saved->Vars.Outbox;
  if (outbox) {
    auto it = sent_.find(path);
    if (it != sent_.end() && it->second == outbox->key()) outbox.reset();
  }

  bool news = false;
  bool tooLarge = false;
  bool outboxWent = false;
  base::Error err;
  std::optional<OutboxBatches> split;
  if (outbox && outbox->Body.size() > kOutboxLimit) {
    tooLarge = true;
  } else if (outbox) {
    auto batches = outboxBatches(exports, *outbox);
    // No stamp is recorded on this path, so the next pass tries the file again.
    if (!batches) return {.err = batches.error()};
    if (!batches->Fits) {
      tooLarge = true;
    } else {
      split = std::move(*batches);
    }
  }

  if (split) {
    auto result = o_.API->PostAddonExports(ctx, split->First, &*outbox);
    if (result) {
      // Recorded before the remaining batches go out. If one of those fails, the next pass sends
      // the exports again but not the outbox the site has already answered.
      markSent(path, outbox->key());
      answered(*result);
      if (result->Outbox) {
        std::vector<RaidAnswerKey> keys = answeredKeys(*result->Outbox);
        if (!keys.empty()) clears_[path] = std::move(keys);
      }
      news = true;
      outboxWent = true;
      err = postBatches(ctx, split->Rest);
    } else if (refused(result.error(), "outbox")) {
      o_.Log.Warn("The site could not read the outbox, so it will not be sent again",
                  {{"path", path}, {"err", result.error()}});
      // Marked as sent although it was refused, or the same outbox would be refused again on later
      // uploads. The refused request carried the first batch too, so all exports now go up again
      // without the outbox.
      markSent(path, outbox->key());
      err = postCharacters(ctx, exports);
    } else {
      err = result.error();
    }
  } else {
    err = postCharacters(ctx, exports);
  }

  // Covers an error from any of the posts above, with or without an outbox.
  if (err && refused(err, "characters")) {
    o_.Log.Warn(
        "The site refused the character list, so it will be sent again only after the "
        "next logout",
        {{"path", path}, {"err", err}});
    refusedList(reasonOf(err));
    // The stamp is recorded as after a success, which stops the same list from being posted on
    // every pass. A changed file gets a new stamp and is tried again.
    uploaded_[path] = saved->Stamp;
    fresh_.insert(path);
    return {.news = true};
  }
  // The stamp stays unrecorded, so the next pass retries. News can be true here: the outbox was
  // answered and a later batch failed, and the inbox is still worth fetching.
  if (err) return {.news = news, .err = err};

  uploaded_[path] = saved->Stamp;
  fresh_.insert(path);
  o_.Log.Info("uploaded character exports", {{"path", path},
                                             {"characters", static_cast<int64_t>(exports.size())},
                                             {"outbox", outboxWent}});
  sentList(static_cast<int64_t>(exports.size()));
  if (tooLarge) {
    // Builds a body of one export plus the outbox purely to report its size in the warning. A size
    // of 0 there means the body could not be built.
    std::vector<Export> first = ownFirst(exports, *outbox);
    first.resize(1);
    auto smallest = ExportsBody(first, &*outbox);
    o_.Log.Warn("Outbox too large to send; the character exports went up alone",
                {{"path", path},
                 {"outbox_bytes", static_cast<int64_t>(outbox->Body.size())},
                 {"smallest_body_bytes", static_cast<int64_t>(smallest ? smallest->size() : 0)},
                 {"outbox_limit", static_cast<int64_t>(kOutboxLimit)},
                 {"body_limit", static_cast<int64_t>(kBodyLimit)}});
    // Keeps this outbox from being measured and warned about again when the file changes but the
    // outbox key does not.
    markSent(path, outbox->key());
  }
  return {.news = true};
}

base::Error Sync::postCharacters(const base::Context& ctx, const std::vector<Export>& exports) {
  auto batches = exportBatches(exports);
  if (!batches) return batches.error();
  return postBatches(ctx, *batches);
}

// Stops at the first failure. Batches already posted are not remembered, so the retry starts over
// with the whole list.
base::Error Sync::postBatches(const base::Context& ctx, const std::vector<Batch>& batches) {
  for (const Batch& b : batches) {
    auto result = o_.API->PostAddonExports(ctx, b, nullptr);
    if (!result) return result.error();
  }
  return {};
}

void Sync::answered(const ExportsResult& result) {
  if (!result.Outbox) return;
  for (const std::string& line : result.Outbox->Lines()) o_.Log.Info(line);
  std::string sim = SimStateOf(result.Outbox->SimRequest);
  if (sim.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  status_.SimRequestState = sim;
}

void Sync::clearAnswers(const std::string& path) {
  std::vector<RaidAnswerKey> keys = std::move(clears_[path]);
  clears_.erase(path);
  auto before = o_.Cache->Saved(path);
  auto up = uploaded_.find(path);
  // Must be worked out before the edit, which changes the file. It is true only if the file on
  // disk is still the version that was uploaded; if the game has written a newer one, the stamp is
  // left alone and the next pass uploads it.
  const bool unchanged = before && up != uploaded_.end() && up->second.eq(before->Stamp);
  auto removed = ClearRaidAnswers(path, keys, o_.Rename);
  if (!removed) {
    o_.Log.Warn("could not take the answered raid answers out of the addon's file",
                {{"path", path}, {"err", removed.error()}});
    return;
  }
  if (*removed == 0) return;
  o_.Log.Info("took answered raid answers out of the addon's file",
              {{"path", path}, {"removed", int64_t{*removed}}});
  if (!unchanged) return;
  // The edit is our own: neither the edited file nor its outbox goes up again.
  auto after = o_.Cache->Saved(path);
  if (!after) return;
  uploaded_[path] = after->Stamp;
  if (after->Vars.Outbox) markSent(path, after->Vars.Outbox->key());
}

// Fetches and renders but writes no file: it queues each path in pending_, and flush does the
// writing once the folder is quiet.
base::Result<base::Time> Sync::fetchInbox(const base::Context& ctx, const base::Time& now,
                                          const std::vector<std::string>& paths) {
  auto inbox = o_.API->AddonInbox(ctx);
  if (!inbox) {
    // With a 10 minute interval the waits run 30 s, 1, 2, 4, 8 and then 10 minutes. An interval
    // shorter than 30 s caps even the first wait.
    backoff_ = backoff_ <= base::Duration(0) ? std::min(kFirstBackoff, o_.Every)
                                             : std::min(backoff_ * 2, o_.Every);
    fetchAfter_ = now.Add(backoff_);
    return base::Fail(inbox.error());
  }
  backoff_ = base::Duration(0);
  fetchAfter_ = base::Time();
  // Set before the format check, so an unknown format also waits out the interval instead of being
  // fetched on every pass.
  lastInbox_ = now;
  if (inbox->Format != 0 && inbox->Format != 2) {
    if (formatLogged_.insert(inbox->Format).second)
      o_.Log.Warn(
          "the site sent an inbox format this companion does not know; the addon keeps "
          "the inbox it has until the companion is updated",
          {{"format", inbox->Format}});
    return now;
  }
  for (const SkippedMessage& s : inbox->Skipped) {
    // The zero byte keeps type and position apart. Without it, type "a1" at position 2 and type
    // "a" at position 12 would share the key "a12", and the second would go unlogged.
    std::string key = s.Type + std::string(1, '\0') + std::to_string(s.Position);
    if (skipLogged_.insert(key).second)
      o_.Log.Warn("skipped an inbox message the addon could not read",
                  {{"type", s.Type}, {"position", s.Position}, {"why", s.Why}});
  }
  readAcks(*inbox);
  // The body is rendered again only when the messages differ, so an unchanged inbox reaches
  // WriteInbox with the same text as before.
  if (!rendered_ || inbox->Messages != messages_) {
    messages_ = inbox->Messages;
    body_ = RenderInbox(*inbox, now);
    rendered_ = true;
  }
  // An entry already waiting keeps its start time, retry time and busy count. Replacing it would
  // restart the count of tries at each fetch. It still gets the newest text, since all paths share
  // body_.
  for (const std::string& path : paths)
    if (pending_.count(path) == 0) pending_[path] = {.since = now};
  messageCount_ = static_cast<int64_t>(inbox->Messages.size());
  return now;
}

// The seen time and the sim state can come from different acks. With one at 12:00 saying "queued"
// and one at 12:05 without a state, the status shows 12:05 and "queued".
void Sync::readAcks(const Inbox& inbox) {
  std::optional<base::Time> latest;
  std::optional<base::Time> stateAt;
  std::string state;
  for (const Message& m : inbox.Messages) {
    if (m.Type != "ack") continue;
    auto t = base::Time::ParseRFC3339(m.ExportSeenAt);
    if (!t) {
      o_.Log.Warn("an ack carried a time that cannot be read",
                  {{"export_seen_at", m.ExportSeenAt}});
      continue;
    }
    if (!latest || t->After(*latest)) latest = *t;
    if (!m.SimRequestState.empty() && (!stateAt || t->After(*stateAt))) {
      stateAt = *t;
      state = m.SimRequestState;
    }
  }
  // Without a readable ack the status keeps what it had.
  if (!latest) return;
  std::lock_guard<std::mutex> lock(mu_);
  status_.SeenAt = *latest;
  if (stateAt) status_.SimRequestState = state;
}

bool Sync::quiet(const std::string& path, const base::Time& now) {
  platform::FileSystem& fs = platform::SystemFileSystem();
  const std::string folder = folderOf(path);
  auto names = fs.ListDir(folder);
  // A folder that cannot be listed counts as quiet.
  if (!names) return true;
  for (const std::string& name : *names) {
    // The sync writes these itself. Counting them would make the folder look busy after each inbox
    // write.
    if (name == "QuorvaneInbox.lua" || name == "QuorvaneInbox.lua.tmp") continue;
    const std::string entry = besideOf(path, name);
    auto info = fs.Stat(entry);
    // The entry may have gone since the listing. Directories do not count either.
    if (!info || info->IsDir) continue;
    const base::Time& mod = info->ModTime;
    bool recent;
    if (mod.After(now)) {
      // A time in the future (the clock was set back) is recent only for
      // the quiet window after this sync first saw the entry with it.
      auto it = future_.find(entry);
      // A different future time means the file was written again, so its window restarts. With the
      // clock at 12:00:00, a file stamped 13:00 counts as recent until 12:00:03, not until an hour
      // has passed.
      if (it == future_.end() || !it->second.mod.Equal(mod))
        it = future_.insert_or_assign(entry, futureTime{.mod = mod, .firstSeen = now}).first;
      recent = now.Sub(it->second.firstSeen) < kQuiet;
    } else {
      future_.erase(entry);
      recent = now.Sub(mod) < kQuiet;
    }
    if (recent) return false;
  }
  return true;
}

base::Error Sync::flush(const base::Time& now, const std::vector<std::string>& paths) {
  std::vector<base::Error> errs;
  for (const std::string& path : paths) {
    auto it = pending_.find(path);
    // The quiet check comes last because it reads the folder from disk; the tests before it only
    // look at memory.
    if (it == pending_.end() || now.Before(it->second.retryAt) || !rendered_ || !quiet(path, now))
      continue;
    pendingWrite& w = it->second;
    const std::string inbox = InboxPath(path);
    auto wrote = WriteInbox(inbox, body_, o_.Rename);
    if (!wrote && wrote.error().Is(errInboxBusy)) {
      ++w.busy;
      // The count is raised first, so tries one to four wait and the fifth falls through to the
      // copy.
      if (w.busy < kBusyTries) {
        w.retryAt = now.Add(kBusyRetry);
        o_.Log.Info("the game has the addon inbox open; trying again later",
                    {{"path", inbox}, {"tries", int64_t{w.busy}}});
        continue;
      }
      o_.Log.Info("the game kept the addon inbox open; copying over it",
                  {{"path", inbox}, {"tries", int64_t{w.busy}}});
      wrote = WriteInboxCopy(inbox, body_, o_.Rename);
    }
    // Copied out because w refers into the map entry, which the next line destroys.
    const base::Time since = w.since;
    // Dropped whether or not the write worked: after a failure other than busy, the path is queued
    // again by the next successful fetch.
    pending_.erase(it);
    if (!wrote) {
      errs.push_back(wrote.error());
      continue;
    }
    if (!*wrote) continue;
    // Equal times mean the inbox was fetched and written in the same call, so there is no delay to
    // report.
    if (now.After(since)) {
      const int64_t deferred =
          std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(since)).count();
      o_.Log.Info("wrote the addon inbox",
                  {{"path", inbox}, {"messages", messageCount_}, {"deferred_ms", deferred}});
    } else {
      o_.Log.Info("wrote the addon inbox", {{"path", inbox}, {"messages", messageCount_}});
    }
  }
  return base::Error::Join(std::move(errs));
}

// The key in memory counts even if saving fails; the cost is that the outbox may go up again after
// a restart.
void Sync::markSent(const std::string& path, const std::string& key) {
  sent_[path] = key;
  if (o_.StateDir.empty()) return;
  if (base::Error err = state::SaveOutboxSent(o_.StateDir, sent_))
    o_.Log.Warn("could not record which outboxes the site has answered", {{"err", err}});
}

void Sync::sentList(int64_t count) {
  base::Time at = o_.Now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.SentCount = count;
    status_.SentAt = at;
    // A successful upload ends an earlier refusal, so the status does not show both as current.
    status_.Refusal.clear();
    status_.RefusedAt = base::Time();
  }
  saveLastSync();
}

// Leaves the count and time of the last successful upload as they were.
void Sync::refusedList(const std::string& reason) {
  base::Time at = o_.Now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.Refusal = reason;
    status_.RefusedAt = at;
  }
  saveLastSync();
}

void Sync::saveLastSync() {
  if (o_.StateDir.empty()) return;
  state::LastSync rec;
  {
    // The lock is held only for the copy. Saving under it would make Status wait for the disk.
    std::lock_guard<std::mutex> lock(mu_);
    rec = {.Count = status_.SentCount,
           .At = status_.SentAt,
           .Refusal = status_.Refusal,
           .RefusedAt = status_.RefusedAt};
  }
  if (base::Error err = state::SaveLastSync(o_.StateDir, rec))
    o_.Log.Warn("could not record when the characters last went up", {{"err", err}});
}

}  // namespace qv::addon
