// Heartbeats and live snapshots: the site hears about an open report
// without the queue.
//
//   beat:  wait HeartbeatEvery (or a longer Retry-After) -> site id of the
//          open report with the task's key -> one POST .../heartbeat;
//          401/403 ends the task and is kept for HeartbeatRefused
//   Live:  due when a report with a site id has a fight open and LiveEvery
//          passed -> PUT .../fights/<n>/live outside the lock
#include "base/format.h"
#include "companion/internal/pipeline/pipeline.h"

namespace qv::pipeline {

void Pipeline::startHeartbeat() {
  stopHeartbeat();
  if (!cur_ || cur_->Closed || hbCtx_.Done()) return;
  auto [ctx, cancel] = base::Context::WithCancel(hbCtx_);
  hb_ = Heartbeat{.cancel = cancel, .id = ++hbNext_};
  hbRefused_ = {};
  {
    std::lock_guard lock(hbWGMu_);
    hbWG_++;
  }
  if (!o_.Go([this, ctx, key = cur_->Key, id = hb_->id] { beat(ctx, key, id); })) {
    stopHeartbeat();
    beatEnded();
  }
}

// Options::Go when the caller gave none; called under mu_ (the group's
// lock is innermost).
bool Pipeline::goOwn(std::function<void()> task) { return ownTasks_.Go(std::move(task)); }

// The last the pipeline hears of a heartbeat task: Close may return once
// every task said so, so nothing of the pipeline is touched afterwards.
void Pipeline::beatEnded() {
  std::lock_guard lock(hbWGMu_);
  hbWG_--;
  hbWGCv_.notify_all();
}

void Pipeline::stopHeartbeat() {
  if (!hb_) return;
  hb_->cancel();
  hb_.reset();
}

void Pipeline::ResumeHeartbeat() {
  std::lock_guard lock(mu_);
  if (!cur_ || cur_->Closed || hb_) return;
  startHeartbeat();
}

base::Error Pipeline::HeartbeatRefused() {
  std::lock_guard lock(mu_);
  base::Error err = hbRefused_;
  hbRefused_ = {};
  return err;
}

std::string Pipeline::openReportID(const std::string& key) {
  std::lock_guard lock(mu_);
  takeIn();
  if (cur_ && cur_->Key == key) return cur_->ReportID;
  return {};
}

void Pipeline::beat(base::Context ctx, std::string key, int64_t id) {
  base::Duration wait = o_.HeartbeatEvery;
  bool warned = false;
  for (;;) {
    if (o_.Sleep(ctx, wait) || ctx.Done()) break;
    wait = o_.HeartbeatEvery;
    std::string reportId = openReportID(key);
    if (reportId.empty()) continue;
    base::Error err = o_.Client->Heartbeat(ctx, reportId);
    if (!err) {
      log_.Debug("heartbeat sent", {{"report", key}, {"report_id", reportId}});
      continue;
    }
    if (ctx.Done()) break;
    if (client::Unauthorized(err)) {
      std::lock_guard lock(mu_);
      if (hb_ && hb_->id == id && !ctx.Done()) {
        hbRefused_ = err;
        hb_.reset();
      }
      break;
    }
    if (const client::Error* e = client::AsError(err); e && e->RetryAfter > wait) {
      wait = e->RetryAfter;
    }
    if (!warned) {
      log_.Warn("a heartbeat did not land; trying again on the next tick",
                {{"report", key}, {"report_id", reportId}, {"err", err}});
      warned = true;
    }
  }
  beatEnded();
}

base::Error Pipeline::Live(const base::Context& ctx, base::Time now) {
  std::string reportId;
  int64_t index = 0;
  client::Live body;
  {
    std::lock_guard lock(mu_);
    takeIn();
    if (!cur_ || !sess_ || sessClosed_ || cur_->ReportID.empty()) return {};
    now = reportTime(now, /*lineUp=*/false);
    if (now.Sub(lastLive_) < o_.LiveEvery) return {};
    std::optional<std::pair<fight::Fight, summary::Summary>> snap = sess_->Snapshot();
    if (!snap) return {};
    lastLive_ = now;
    reportId = cur_->ReportID;
    index = snap->first.Index;
    body.Summary = std::move(snap->second);
    body.ElapsedMS =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(snap->first.Start)).count();
    body.UpdatedAt = now.UTC();
  }
  base::Error err = o_.Client->PutLive(ctx, reportId, index, body);
  if (!err) return {};
  log_.Debug("a live snapshot did not land",
             {{"report", reportId}, {"fight", index}, {"err", err}});
  if (client::Unauthorized(err)) return err;
  return {};
}

}  // namespace qv::pipeline
