// Construction, settings, status and shutdown of the pipeline.
#include "companion/internal/pipeline/pipeline.h"

#include "base/format.h"

namespace qv::pipeline {

// Builds the pipeline with its defaults, shuts it down, and reports its state as a struct that is
// written out as JSON. New runs the start-up steps before it hands the object out, and starts a
// heartbeat only if they left a report open. Report fields are read under mu_ after takeIn has
// merged what the drain found, while the queue is asked outside that lock. Close cancels first and
// waits second, and the destructor goes through it too.
void WriteJSON(base::JsonWriter& w, const Status& s) {
  w.BeginObject();
  w.Key("logging").Bool(s.Logging);
  if (!s.ReportKey.empty()) w.Key("report_key").String(s.ReportKey);
  if (!s.ReportID.empty()) w.Key("report_id").String(s.ReportID);
  if (!s.LogPath.empty()) w.Key("log_path").String(s.LogPath);
  w.Key("fights").Int(s.Fights);
  w.Key("offset").Int(s.Offset);
  if (!s.LastAppend.IsZero()) w.Key("last_append").Time(s.LastAppend);
  w.Key("queued").Int(s.Queued);
  w.Key("queued_fights").Int(s.QueuedFights);
  if (!s.Detected.empty()) w.Key("detected").String(s.Detected);
  if (s.Held) {
    w.Key("held").BeginObject();
    w.Key("kind").String(s.Held->Kind);
    if (s.Held->Fight != 0) w.Key("fight").Int(s.Held->Fight);
    w.Key("attempts").Int(s.Held->Attempts);
    w.EndObject();
  }
  w.EndObject();
}

std::optional<Where> WhereOf(const base::Error& err) {
  if (const Where* w = err.As<Where>()) return *w;
  return std::nullopt;
}

namespace internal {

base::Error At(Where where, base::Error cause) {
  if (!cause) return cause;
  // Copied out before the return, because the same call moves cause away and arguments have no
  // fixed order of evaluation.
  std::string text = cause.Message();
  return base::Error::Typed(where, std::move(text), std::move(cause));
}

}  // namespace internal

Pipeline::Pipeline(Options o) : o_(std::move(o)) {
  log_ = o_.Log.With({{"component", "pipeline"}});
  ulog_ = o_.Log.With({{"component", "uploader"}});
  // A child of the caller's context: heartbeats end when either that context or hbStop_ ends them.
  auto [ctx, stop] = base::Context::WithCancel(o_.Context);
  hbCtx_ = ctx;
  hbStop_ = stop;
}

base::Result<std::unique_ptr<Pipeline>> Pipeline::New(Options o) {
  if (o.Client == nullptr || o.Queue == nullptr || o.Watch == nullptr) {
    return base::Fail(base::Error::New("pipeline: the client, queue and watcher are all required"));
  }
  if (o.RawChunk <= 0) o.RawChunk = kRawChunk;
  if (o.LiveEvery <= base::Duration::zero()) o.LiveEvery = std::chrono::seconds(5);
  if (o.HeartbeatEvery <= base::Duration::zero()) o.HeartbeatEvery = std::chrono::seconds(60);
  if (o.StateEvery <= base::Duration::zero()) o.StateEvery = std::chrono::seconds(30);
  if (!o.NewKey) o.NewKey = [](const base::Time& t) { return state::NewKey(t); };
  if (!o.Now) o.Now = [] { return base::Now(); };
  if (!o.Sleep) {
    o.Sleep = [](const base::Context& ctx, base::Duration d) { return ctx.Wait(d); };
  }
  if (o.FS == nullptr) o.FS = &platform::SystemFileSystem();
  if (o.StateFS == nullptr) o.StateFS = &platform::SystemFileSystem();
  base::Result<std::unique_ptr<internal::Compressor>> enc = internal::Compressor::New(kZstdLevel);
  if (!enc) return base::Fail(enc.error());
  std::unique_ptr<Pipeline> p(new Pipeline(std::move(o)));
  // Set only now because the default needs the finished object's address. The raw pointer stays
  // valid since Close stops ownTasks_ before the members go.
  if (!p->o_.Go) {
    Pipeline* self = p.get();
    p->o_.Go = [self](std::function<void()> task) { return self->goOwn(std::move(task)); };
  }
  p->enc_ = std::move(*enc);
  p->migrateStoredNames();
  if (base::Error err = p->resume()) return base::Fail(err);
  p->recallDetected();
  if (p->cur_) {
    // The new task may run at once and take mu_ in openReportID, so cur_ and hb_ are already
    // shared here.
    std::lock_guard lock(p->mu_);
    p->startHeartbeat();
  }
  return p;
}

Pipeline::~Pipeline() { Close(); }

void Pipeline::SetConfig(config::Config c) {
  std::lock_guard lock(mu_);
  o_.Config = std::move(c);
}

bool Pipeline::SetWatch(std::shared_ptr<watch::Watcher> w) {
  std::lock_guard lock(mu_);
  if (cur_ || w == nullptr) return false;
  o_.Watch = std::move(w);
  return true;
}

std::optional<state::Report> Pipeline::OpenReport() {
  std::lock_guard lock(mu_);
  takeIn();
  return cur_;
}

void Pipeline::Close() {
  // Must come before the wait below: a beat may be asleep for a whole HeartbeatEvery, and only the
  // cancel wakes it early.
  hbStop_();
  {
    std::lock_guard lock(drainMu_);
    if (drainCancel_) (*drainCancel_)();
  }
  {
    std::unique_lock lock(hbWGMu_);
    // mu_ is not held here, because a beat that is ending may still need it before it calls
    // beatEnded.
    hbWGCv_.wait(lock, [&] { return hbWG_ == 0; });
  }
  ownTasks_.Stop();
}

bool Pipeline::UploadsWaiting() {
  {
    std::lock_guard lock(mu_);
    if (cur_) return true;
  }
  base::Result<int64_t> n = o_.Queue->Len();
  return !n || *n > 0;
}

Status Pipeline::Status() {
  pipeline::Status s;
  // Read before mu_ is taken, so the counts may be a moment older than the report fields. A failed
  // read leaves 0.
  if (base::Result<int64_t> n = o_.Queue->Len()) s.Queued = *n;
  if (base::Result<int64_t> n = o_.Queue->Waiting(queue::Kind::kFight)) s.QueuedFights = *n;
  if (base::Result<queue::Item> head = o_.Queue->Peek(); head && head->Attempts > 0) {
    // Fights count from 1 here: index 0 becomes 1, which WriteJSON writes, while 0 means no fight
    // and is left out.
    s.Held = pipeline::Held{.Kind = std::string(queue::KindText(*head)),
                            .Fight = head->Kind == queue::Kind::kFight ? head->FightIndex + 1 : 0,
                            .Attempts = head->Attempts};
  }
  std::lock_guard lock(mu_);
  takeIn();
  s.Detected = lastDetected_;
  if (cur_) {
    s.Logging = true;
    s.ReportKey = cur_->Key;
    s.ReportID = cur_->ReportID;
    s.LogPath = cur_->LogPath;
    s.Fights = cur_->Fights;
    s.Offset = cur_->Offset;
    s.LastAppend = cur_->LastAppend;
  }
  return s;
}

}  // namespace qv::pipeline
