// Start-up: pick up where the last run stopped.
//
//   migrateStoredNames  detected names stored as "Name-Realm" are split again
//   resume              newest open state first: restore its session (or
//                       start one from its first byte), resume the watcher at
//                       its replay offset with its last append time, refill
//                       the unsent raw bytes; every other open state, newer
//                       ones that could not be resumed and older ones alike,
//                       is closed as abandoned
//   recallDetected      the newest report's logger label, for the status
//
// Nothing else runs yet, so no lock is taken.
#include <zstd.h>

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::pipeline {
namespace {

// Splits a stored name again; whether it changed the report.
bool reread(state::Report* r) {
  if (r->DetectedName.empty() || r->DetectedRealm.empty()) return false;
  if (r->DetectedName.find(' ') != std::string::npos) return false;
  if (r->DetectedName.find('-') == std::string::npos) return false;
  logger::NameRealm nr = logger::Split(r->DetectedName + "-" + r->DetectedRealm + "-");
  if (nr.Name.empty()) return false;
  if (nr.Name == r->DetectedName && nr.Realm == r->DetectedRealm) return false;
  r->DetectedName = nr.Name;
  r->DetectedRealm = nr.Realm;
  return true;
}

}  // namespace

base::Error Pipeline::saveAtStart(const state::Report& r) {
  std::lock_guard lock(stateMu_);
  return writeState(r, /*open=*/false);
}

// What the queue holds of a report. A run can be stopped between queueing
// and saving the report state, so the queue, not the state, tells how far
// the raw chunks went and whether the completion is queued. Read only at
// start-up, before anything else uses the queue.
Pipeline::QueuedOf Pipeline::queuedOf(const std::string& key) {
  QueuedOf out;
  const std::string& dir = o_.Queue->dir();
  base::Result<std::vector<std::string>> names = platform::SystemFileSystem().ListDir(dir);
  if (!names) return out;
  for (const std::string& name : *names) {
    if (name.size() != 25 || !name.ends_with(".json")) continue;
    base::Result<std::string> meta = fileio::ReadFile(platform::JoinPath(dir, name));
    if (!meta) continue;
    base::Result<queue::Item> item = queue::ParseItem(*meta);
    if (!item || item->ReportKey != key) continue;
    if (item->Kind == queue::Kind::kComplete) out.complete = true;
    if (item->Kind != queue::Kind::kRaw && item->Kind != queue::Kind::kFight) continue;
    base::Result<std::string> body =
        fileio::ReadFile(platform::JoinPath(dir, name.substr(0, 20) + ".bin"));
    if (!body) continue;
    if (item->Kind == queue::Kind::kFight) {
      // The bundle's last part, its raw range: {"start_offset":N,"end_offset":M,...}.
      constexpr std::string_view kEnd = "\"end_offset\":";
      size_t at = body->rfind(kEnd);  // the last part
      if (at != std::string::npos) {
        int64_t end = std::strtoll(body->c_str() + at + kEnd.size(), nullptr, 10);
        out.readEnd = std::max(out.readEnd, end);
      }
      continue;
    }
    unsigned long long size = ZSTD_getFrameContentSize(body->data(), body->size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) continue;
    out.rawEnd = std::max(out.rawEnd, item->Offset + static_cast<int64_t>(size));
  }
  out.readEnd = std::max(out.readEnd, out.rawEnd);
  return out;
}

void Pipeline::migrateStoredNames() {
  base::Result<std::vector<state::Report>> all = state::List(o_.StateDir, *o_.StateFS);
  if (!all) return;
  for (state::Report& r : *all) {
    if (!reread(&r)) continue;
    if (base::Error err = saveAtStart(r)) {
      log_.Warn("could not save a re-read logger name", {{"report", r.Key}, {"err", err}});
    } else {
      log_.Info("re-read a logger name stored by an older companion",
                {{"report", r.Key}, {"name", r.DetectedName}, {"realm", r.DetectedRealm}});
    }
  }
}

base::Error Pipeline::resume() {
  base::Result<std::vector<state::Report>> all = state::List(o_.StateDir, *o_.StateFS);
  if (!all) return all.error();
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    state::Report& r = *it;
    if (r.Closed) continue;
    if (cur_) {
      // Left open, it would be resumed at a later start, once the newer one
      // completed, and read the newer one's bytes again as a report of its own.
      abandon(r, "a newer report was resumed");
      continue;
    }
    QueuedOf queued = queuedOf(r.Key);
    if (queued.complete) {
      // Stopped after its completion was queued: it is complete.
      r.Closed = true;
      r.Session.clear();
      r.RawSent = std::max(r.RawSent, queued.rawEnd);
      if (base::Error err = saveAtStart(r)) {
        log_.Error("could not close a completed report's state", {{"report", r.Key}, {"err", err}});
      }
      log_.Info("a report's completion was already queued", {{"report", r.Key}});
      continue;
    }
    r.RawSent = std::max(r.RawSent, queued.rawEnd);
    // An older build joined the log's name to its folder with "/" on
    // Windows too; the watcher takes the stored path for the file it now
    // names with "\" alike, and the report goes on under the new form.
    r.LogPath = platform::NativePath(r.LogPath);
    session::Options opt = sessionOptions(r.Key, r.StartedAt, r.Layout);
    // Bytes up to the saved offset, and up to what the last run queued after
    // its last save, were seen before: they never begin a new report however
    // long the program was away, so the report ends where that run's items do.
    int64_t seenRel = std::max({r.Offset, r.RawSent, queued.readEnd});
    int64_t seen = r.StartOffset + seenRel;
    if (!r.Session.empty()) {
      base::Result<session::Session> s = session::Restore(r.Session, opt);
      if (!s) {
        log_.Warn("could not restore a report; starting a new one",
                  {{"report", r.Key}, {"err", s.error()}});
        abandon(r, s.error().Message());
        continue;
      }
      // Restore has just read the same state, so this does not fail; if it
      // did, failing the start-up would fail every later one too, the state
      // staying open: the report is abandoned like one that cannot be restored.
      base::Result<int64_t> replay = session::ReplayOffset(r.Session);
      if (!replay) {
        log_.Warn("could not restore a report; starting a new one",
                  {{"report", r.Key}, {"err", replay.error()}});
        abandon(r, replay.error().Message());
        continue;
      }
      if (base::Error err =
              o_.Watch->Resume(r.LogPath, r.StartOffset + *replay, r.LastAppend, seen)) {
        log_.Warn("could not resume the log file; starting a new report",
                  {{"report", r.Key}, {"err", err}});
        abandon(r, err.Message());
        continue;
      }
      sess_.emplace(std::move(*s));
      cur_ = r;
      refillRaw(r);
      log_.Info("resumed a report",
                {{"report", r.Key}, {"report_id", r.ReportID}, {"replay_from", *replay}});
    } else {
      if (base::Error err = o_.Watch->Resume(r.LogPath, r.StartOffset, r.LastAppend, seen)) {
        log_.Warn("could not reopen the log; starting a new report",
                  {{"report", r.Key}, {"err", err}});
        abandon(r, err.Message());
        continue;
      }
      sess_.emplace(session::New(opt));
      cur_ = r;
      cur_->Fights = 0;  // the new session closes them all again
      cur_->NextFight = 0;
      refillRaw(r);
      log_.Info("restarted a report from its first byte", {{"report", r.Key}});
    }
    {
      std::lock_guard lock(stateMu_);
      written_ = r;  // as its file holds it
    }
    seenUpTo_ = seenRel;
    lastSave_ = o_.Now();
  }
  return {};
}

void Pipeline::refillRaw(const state::Report& r) {
  rawAt_ = r.RawSent;
  raw_.clear();
  if (r.RawSent >= r.Offset) return;
  base::Result<std::string> bytes =
      watch::ReadRange(r.LogPath, r.StartOffset + r.RawSent, r.StartOffset + r.Offset, *o_.FS);
  if (!bytes) {
    log_.Warn("could not reread the unsent raw bytes", {{"report", r.Key}, {"err", bytes.error()}});
    return;
  }
  raw_ = std::move(*bytes);
}

void Pipeline::abandon(state::Report r, std::string_view why) {
  r.Closed = true;
  if (base::Error err = saveAtStart(r)) {
    log_.Error("could not close an abandoned report's state", {{"report", r.Key}, {"err", err}});
  }
  log_.Warn("a report was abandoned", {{"report", r.Key}, {"reason", why}});
}

void Pipeline::recallDetected() {
  base::Result<std::vector<state::Report>> all = state::List(o_.StateDir, *o_.StateFS);
  if (!all) return;
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    std::string label = detectedLabel(*it);
    if (!label.empty()) {
      lastDetected_ = std::move(label);
      return;
    }
  }
}

}  // namespace qv::pipeline
