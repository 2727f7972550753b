// The drain: the queue's items go to the site one at a time, oldest first.
//
//   Drain:  site asked to wait? -> settle the open report (unless it awaits
//           its logger) -> lease the head -> load its report state ->
//           settle it -> PutFight | PutRaw | Complete (each sends the
//           queued body as it is) -> Ack
//   settle: resolve (Judge the detected logger against the addon's records)
//           -> create (POST /v1/reports; a refusal backs off 30 s doubling
//           to 10 min) -> credit (PATCH) -> save when changed -> adopt
//
// What a failed call does to its item is decided in one place, the client's
// `Decide`: the site refused it (an answer other than 401, 403, 408, 429 and
// 5xx): drop it; 401 or 403: keep it and sign out; anything else (no answer,
// a time-out, a cancel, 408, 429, 5xx): keep it at the head with its attempt
// recorded and end the drain.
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

// The drain's own fields of a report state: what the site settled and
// confirmed. Everything else is the capture's.
void takeSettled(const state::Report& from, state::Report* to) {
  to->ReportID = from.ReportID;
  to->LoggingCharacter = from.LoggingCharacter;
  to->Credited = from.Credited;
  to->Auto = from.Auto;
  to->Done = to->Done || from.Done;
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
    if (cur_) copy = savedForm();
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
  if (r->ReportID != before.ReportID || r->Credited != before.Credited || r->Auto != before.Auto ||
      r->LoggingCharacter != before.LoggingCharacter) {
    return store(*r);
  }
  adopt(*r);
  return {};
}

// Polls save the open report while the drain talks to the site, and a poll
// may hold the pipeline for a while as it parses. So the drain never waits
// for one to save what it settled: it writes its fields into the state file
// as the last save left it (or as the file stands, or as it was given when
// that cannot be read), and hands them to the open report, which takes
// them in at its next poll and keeps them in every save after.
base::Error Pipeline::store(const state::Report& r) {
  std::lock_guard lock(stateMu_);
  if (incoming_.key != r.Key) incoming_ = Incoming{.key = r.Key};
  incoming_.settled = r;
  if (written_ && written_->Key == r.Key) {
    state::Report next = *written_;
    takeSettled(r, &next);
    if (base::Error err = state::Save(o_.StateDir, next, *o_.StateFS)) {
      return internal::At(Where::kState, err);
    }
    written_ = std::move(next);
    return {};
  }
  base::Result<state::Report> now = state::Load(o_.StateDir, r.Key, *o_.StateFS);
  if (!now) return internal::At(Where::kState, state::Save(o_.StateDir, r, *o_.StateFS));
  takeSettled(r, &*now);
  return internal::At(Where::kState, state::Save(o_.StateDir, *now, *o_.StateFS));
}

// One more fight bundle of the report that the site holds. The open
// report's count is saved with its next save; a closed report's at once.
void Pipeline::countUploaded(const std::string& key) {
  std::lock_guard lock(stateMu_);
  bool open = written_ && written_->Key == key && !written_->Closed;
  if (open) {
    if (incoming_.key != key) incoming_ = Incoming{.key = key};
    incoming_.uploaded++;
    return;
  }
  base::Result<state::Report> r = state::Load(o_.StateDir, key, *o_.StateFS);
  if (!r) return;
  r->Uploaded++;
  if (base::Error err = state::Save(o_.StateDir, *r, *o_.StateFS)) {
    ulog_.Warn("could not count an uploaded fight", {{"report", key}, {"err", err}});
    return;
  }
  if (written_ && written_->Key == key) written_ = std::move(*r);
}

base::Error Pipeline::writeOpen(bool asSaved) {
  if (!cur_) return {};
  std::lock_guard lock(stateMu_);
  takeInLocked();
  state::Report r = asSaved ? savedForm() : *cur_;
  if (base::Error err = state::Save(o_.StateDir, r, *o_.StateFS)) {
    return internal::At(Where::kState, err);
  }
  written_ = std::move(r);
  return {};
}

void Pipeline::takeIn() {
  std::lock_guard lock(stateMu_);
  takeInLocked();
}

void Pipeline::takeInLocked() {
  if (!cur_ || incoming_.key != cur_->Key) return;
  if (incoming_.settled) {
    takeSettled(*incoming_.settled, &*cur_);
    std::string label = detectedLabel(*cur_);
    if (!label.empty()) lastDetected_ = std::move(label);
  }
  cur_->Uploaded += incoming_.uploaded;
  incoming_ = Incoming{};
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

// Settled fields that the state file already holds, for the open report.
void Pipeline::adopt(const state::Report& r) {
  std::lock_guard lock(stateMu_);
  if (!written_ || written_->Key != r.Key || written_->Closed) return;
  if (incoming_.key == r.Key && incoming_.settled) return;  // a newer one waits
  if (incoming_.key != r.Key) incoming_ = Incoming{.key = r.Key};
  incoming_.settled = r;
}

base::Error Pipeline::send(const base::Context& ctx, queue::Lease& lease) {
  const queue::Item& item = lease.Item;
  base::Result<state::Report> loaded = state::Load(o_.StateDir, item.ReportKey, *o_.StateFS);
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
  if (base::Error err = settle(ctx, &r)) {
    // Waiting out a refused creation is no attempt of the item's.
    if (err.Is(errCreateWaiting)) {
      lease.Release();
      return err;
    }
    return failed(lease, err);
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
  if (item.Kind == queue::Kind::kFight) countUploaded(r.Key);
  if (item.Kind == queue::Kind::kComplete) {
    r.Done = true;
    if (base::Error err = store(r)) {
      // Sent again later: the site answers a repeated completion as held.
      if (base::Error ferr = lease.Fail(err)) return internal::At(Where::kQueue, ferr);
      return err;
    }
  }
  return internal::At(Where::kQueue, lease.Ack());
}

base::Error Pipeline::failed(queue::Lease& lease, const base::Error& err) {
  if (decide(err) == Decision::kDrop) {
    ulog_.Error("dropping an item the server refused", {{"report", lease.Item.ReportKey},
                                                        {"kind", queue::KindText(lease.Item)},
                                                        {"fight", lease.Item.FightIndex},
                                                        {"err", err}});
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
