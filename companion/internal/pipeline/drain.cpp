// The drain: the queue's items go to the site one at a time, oldest first.
//
//   Drain:  site asked to wait? -> settle the open report (unless it awaits
//           its logger) -> lease the head -> load its report state ->
//           settle it -> PutFight | PutRaw | Complete (each sends the
//           queued body as it is) -> Ack
//   settle: resolve (Judge the detected logger against the addon's records)
//           -> create (POST /v1/reports; a refusal backs off 30 s doubling
//           to 10 min) -> credit (PATCH) -> record what changed
//   after a send: a fight the site confirmed (stored or already held), an
//           accepted completion, a raw chunk the site refused: recorded in
//           the report's state before the item is acknowledged or dropped
//
// The site holds a report's raw bytes contiguously from 0: once it refused
// a chunk, every later chunk of the report would be refused as not
// contiguous. So a refused raw chunk's offset is kept in the report's state
// and the report's later chunks are dropped without being sent; its fights
// and completion still go.
//
// What a failed call does to its item is decided in one place, the client's
// `Decide`: the site refused it (its own answer other than 401, 403, 408,
// 429 and 5xx): drop it; 401 or 403: keep it and sign out; anything else (no
// answer, a time-out, a cancel, an answer that is not the site's, 408, 429,
// 5xx): keep it at the head with its attempt recorded and end the drain.
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::pipeline {
namespace {

// "pipeline: the site refused to create this report; waiting to ask again".
const base::Error errCreateWaiting = base::Error::Typed(
    Where::kRefused, "pipeline: the site refused to create this report; waiting to ask again");

constexpr base::Duration kCreateFirst = std::chrono::seconds(30);
constexpr base::Duration kCreateMost = std::chrono::minutes(10);
constexpr int64_t kMostReadAttempts = 20;

using client::Decision;

// The client's one rule for a failed call; a creation that waits out its
// back-off keeps the item.
Decision decide(const base::Error& err) {
  if (err.Is(errCreateWaiting)) return Decision::kKeep;
  return client::Decide(err);
}

bool awaitingLogger(const state::Report& r) {
  return r.ReportID.empty() && r.Auto && r.DetectedName.empty() && r.Fights == 0;
}

}  // namespace

base::Error Pipeline::Drain(const base::Context& parent) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  {
    std::lock_guard lock(drainMu_);
    drainCancel_ = cancel;
  }
  struct Unregister {
    Pipeline* p;
    ~Unregister() {
      std::lock_guard lock(p->drainMu_);
      p->drainCancel_.reset();
    }
  } unregister{this};
  if (hbCtx_.Done()) return base::ErrCanceled;  // closing
  if (o_.Now().Before(holdUntil_)) return {};

  std::optional<state::Report> copy;
  {
    std::lock_guard lock(mu_);
    takeIn();
    if (cur_) {
      // Settling needs no engine state: the copy leaves the session out
      // (tens of kilobytes, and this runs every second).
      std::string session = std::move(cur_->Session);
      copy = savedForm();
      cur_->Session = std::move(session);
    }
  }
  if (copy && !copy->Closed && !awaitingLogger(*copy)) {
    base::Error err = settle(ctx, &*copy);
    if (err && !err.Is(errCreateWaiting)) return err;
  }
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    base::Result<queue::Lease> lease = o_.Queue->Head();
    if (!lease) {
      if (lease.error().Is(queue::ErrEmpty)) return {};
      return internal::At(Where::kQueue, lease.error());
    }
    if (base::Error err = send(ctx, *lease)) return err;
  }
}

base::Error Pipeline::settle(const base::Context& ctx, state::Report* r) {
  state::Report before = *r;
  resolve(r);
  if (r->ReportID.empty()) {
    if (base::Error err = create(ctx, r)) return err;
  }
  if (base::Error err = credit(ctx, r)) return err;
  Findings f;
  if (r->ReportID != before.ReportID) f.reportID = r->ReportID;
  if (r->LoggingCharacter && !before.LoggingCharacter) f.loggingCharacter = r->LoggingCharacter;
  f.credited = r->Credited && !before.Credited;
  f.uncredited = !r->Auto && before.Auto;
  if (f.reportID.empty() && !f.loggingCharacter && !f.credited && !f.uncredited) return {};
  return record(r->Key, f);
}

void Pipeline::resolve(state::Report* r) {
  if (!r->Auto || r->LoggingCharacter || r->DetectedName.empty()) return;
  std::vector<logger::Record> records;
  if (o_.Records) records = o_.Records();
  logger::Verdict v = logger::Judge(r->DetectedName, r->DetectedRealm, r->DetectedClass, records);
  if (v.Reason == logger::ReasonMatched) {
    r->LoggingCharacter = character::Character{v.Region, v.Ruleset, v.Name};
    ulog_.Info("the log is a known character's",
               {{"report", r->Key}, {"character", r->LoggingCharacter->Key()}});
    return;
  }
  if (noted_[r->Key]) return;
  noted_[r->Key] = true;
  ulog_.Info(logger::Unmatched(v.Reason, r->DetectedName), {{"report", r->Key}});
}

base::Error Pipeline::create(const base::Context& ctx, state::Report* r) {
  base::Time now = o_.Now();
  auto wait = createBackoff_.find(r->Key);
  if (wait != createBackoff_.end() && now.Before(wait->second.first)) return errCreateWaiting;
  base::Result<client::Report> made =
      o_.Client->CreateReport(ctx, r->Title, r->Visibility, r->Zone, r->LoggingCharacter);
  if (!made) {
    if (decide(made.error()) == Decision::kDrop) {
      base::Duration delay = kCreateFirst;
      if (wait != createBackoff_.end()) delay = std::min(wait->second.second * 2, kCreateMost);
      createBackoff_[r->Key] = {now.Add(delay), delay};
    }
    return made.error();
  }
  createBackoff_.erase(r->Key);
  r->ReportID = made->ID;
  r->Credited = r->LoggingCharacter.has_value();
  ulog_.Info("a report was created", {{"report", r->Key}, {"report_id", r->ReportID}});
  return {};
}

base::Error Pipeline::credit(const base::Context& ctx, state::Report* r) {
  if (!r->Auto || r->Credited || !r->LoggingCharacter || r->ReportID.empty()) return {};
  base::Error err = o_.Client->UpdateReport(
      ctx, r->ReportID, client::UpdateReport{.LoggingCharacter = r->LoggingCharacter});
  if (!err) {
    r->Credited = true;
    ulog_.Info("a report was credited to its logger", {{"report", r->Key},
                                                       {"report_id", r->ReportID},
                                                       {"character", r->LoggingCharacter->Key()}});
    return {};
  }
  if (decide(err) != Decision::kDrop) return err;
  ulog_.Error("the server refused the logging character; the report stays uncredited",
              {{"report", r->Key}, {"character", r->LoggingCharacter->Key()}, {"err", err}});
  r->Auto = false;
  return {};
}

base::Error Pipeline::send(const base::Context& ctx, queue::Lease& lease) {
  const queue::Item& item = lease.Item;
  base::Result<state::Report> loaded = loadState(item.ReportKey);
  if (!loaded) {
    if (platform::IsNotExist(loaded.error())) {
      ulog_.Error(
          "dropping a queued item whose report state is gone",
          {{"report", item.ReportKey}, {"kind", queue::KindText(item)}, {"err", loaded.error()}});
      return internal::At(Where::kQueue, lease.Drop());
    }
    if (item.Attempts + 1 < kMostReadAttempts) {
      if (base::Error err = lease.Fail(loaded.error())) return internal::At(Where::kQueue, err);
      return internal::At(Where::kState, base::Errorf("read the state of report %s: %w",
                                                      item.ReportKey, loaded.error()));
    }
    ulog_.Error("dropping a queued item whose report state never became readable",
                {{"report", item.ReportKey},
                 {"kind", queue::KindText(item)},
                 {"attempts", item.Attempts + 1},
                 {"err", loaded.error()}});
    return internal::At(Where::kQueue, lease.Drop());
  }
  state::Report& r = *loaded;
  withFindings(&r);
  if (item.Kind == queue::Kind::kRaw && r.RawRefusedAt && item.Offset >= *r.RawRefusedAt) {
    ulog_.Warn("dropping a raw chunk after the server refused an earlier one",
               {{"report", r.Key}, {"offset", item.Offset}, {"refused_at", *r.RawRefusedAt}});
    return internal::At(Where::kQueue, lease.Drop());
  }
  if (base::Error err = settle(ctx, &r)) {
    // Waiting out a refused creation is no attempt of the item's.
    if (err.Is(errCreateWaiting)) {
      lease.Release();
      return err;
    }
    return failed(lease, err, /*itemRefused=*/false);
  }

  base::Result<bool> held = false;
  if (item.Kind == queue::Kind::kFight) {
    held = o_.Client->PutFight(ctx, r.ReportID, item.FightIndex, item.ContentType, lease.Body);
  } else if (item.Kind == queue::Kind::kRaw) {
    held = o_.Client->PutRaw(ctx, r.ReportID, item.Offset, item.SHA256, lease.Body);
  } else if (item.Kind == queue::Kind::kComplete) {
    // Read only to make sure it is a completion; the site gets the bytes
    // as they were queued, the health record's keys in its own order.
    try {
      nlohmann::json j = nlohmann::json::parse(lease.Body);
      (void)j.at("final_offset").get<int64_t>();
      (void)j.at("engine_version").get<std::string>();
      (void)j.at("health");
    } catch (const std::exception& e) {
      ulog_.Error("dropping an unreadable completion", {{"report", r.Key}, {"err", e.what()}});
      return internal::At(Where::kQueue, lease.Drop());
    }
    if (base::Error err = o_.Client->Complete(ctx, r.ReportID, std::string_view(lease.Body))) {
      held = base::Fail(err);
    }
  } else {
    ulog_.Error("dropping a queued item of an unknown kind", {{"kind", queue::KindText(item)}});
    return internal::At(Where::kQueue, lease.Drop());
  }
  if (!held) return failed(lease, held.error());
  if (*held) {
    ulog_.Debug("the server already held this item", {{"report", r.Key},
                                                      {"report_id", r.ReportID},
                                                      {"kind", queue::KindText(item)},
                                                      {"fight", item.FightIndex},
                                                      {"offset", item.Offset}});
  }
  // What the site confirmed is in the report's state before the item goes,
  // so that a kill in between neither loses nor doubles it.
  Findings f;
  if (item.Kind == queue::Kind::kFight) f.uploaded = {{item.FightIndex, item.FightIndex}};
  f.done = item.Kind == queue::Kind::kComplete;
  if (f.done || !f.uploaded.empty()) {
    if (base::Error err = record(r.Key, f)) {
      // Sent again later: the site answers a repeated item as held, and the
      // finding is kept for the next write meanwhile.
      if (base::Error ferr = lease.Fail(err)) return internal::At(Where::kQueue, ferr);
      return err;
    }
  }
  return internal::At(Where::kQueue, lease.Ack());
}

base::Error Pipeline::failed(queue::Lease& lease, const base::Error& err, bool itemRefused) {
  if (decide(err) == Decision::kDrop) {
    const queue::Item& item = lease.Item;
    ulog_.Error("dropping an item the server refused", {{"report", item.ReportKey},
                                                        {"kind", queue::KindText(item)},
                                                        {"fight", item.FightIndex},
                                                        {"err", err}});
    // Refused for the chunk itself, not for creating its report: the site's
    // raw bytes of the report end here.
    if (item.Kind == queue::Kind::kRaw && itemRefused) {
      if (base::Error rerr = record(item.ReportKey, {.rawRefusedAt = item.Offset})) {
        ulog_.Warn("could not keep a refused raw chunk's offset",
                   {{"report", item.ReportKey}, {"err", rerr}});
      }
    }
    return internal::At(Where::kQueue, lease.Drop());
  }
  if (const client::Error* e = client::AsError(err); e && e->RetryAfter > base::Duration::zero()) {
    base::Time until = o_.Now().Add(e->RetryAfter);
    if (until.After(holdUntil_)) holdUntil_ = until;
  }
  if (base::Error ferr = lease.Fail(err)) return internal::At(Where::kQueue, ferr);
  return err;
}

}  // namespace qv::pipeline
