// The capture half of the pipeline: a log poll applies the watcher's events
// to the open report.
//
//   KindOpen  start:    complete a report still open (abandon it when that
//                       fails again), new key, header layout, new session, save
//   KindData  append:   feed the session, buffer raw bytes, name the logger,
//                       queue closed fights, then cut full raw chunks
//   KindClose complete: close the session, queue its fights, the last raw
//                       chunk, the completion item, then closed and save
//
// Every step is written so that it can be tried again after a failure:
// fights that closed are kept until they are queued, the raw buffer keeps a
// chunk until it is queued, the completion remembers which of its steps are
// done, and events a failure kept from being applied wait in `pending_`.
#include <algorithm>

#include "base/format.h"
#include "companion/internal/pipeline/compressor.h"
#include "companion/internal/pipeline/hash.h"
#include "companion/internal/pipeline/pipeline.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/platform/memory/memory.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"
#include "logs/engine/parquet/parquet.h"

namespace qv::pipeline {
namespace {

// The most bytes of a fight read again at once for its hash.
constexpr size_t kRawHashPiece = 1 << 20;
// The most bytes one poll of the watcher reads.
constexpr size_t kReadAhead = 1 << 20;

}  // namespace

base::Error Pipeline::Tick(base::Time wall) {
  std::lock_guard lock(mu_);
  takeIn();
  const base::Time now = reportTime(wall, /*lineUp=*/true);
  // Work a failure left: fights not queued, chunks not cut, a completion
  // not finished, events not applied.
  // A completion that failed is retried at every poll; the next report's
  // start tries it once more and gives the report up if it fails again.
  base::Error retried;
  if (cur_ && completeFailed_) {
    retried = complete(now);
  } else if (cur_) {
    if (base::Error err = queueFights()) return err;
    if (base::Error err = flushRaw(false)) return err;
  }
  while (!pending_.empty()) {
    watch::Event e = std::move(pending_.front());
    pending_.pop_front();
    if (base::Error err = apply(e)) return err;
  }

  watch::Polled p = o_.Watch->Poll(now);
  for (size_t i = 0; i < p.Events.size(); i++) {
    if (base::Error err = apply(p.Events[i])) {
      for (size_t j = i + 1; j < p.Events.size(); j++) pending_.push_back(std::move(p.Events[j]));
      return err;
    }
  }
  if (p.Err) return internal::At(Where::kLog, p.Err);
  if (retried && cur_ && completeFailed_) return retried;

  if (base::Error err = closeQuiet(now)) return err;
  if (cur_ && !cur_->Closed && now.Sub(lastSave_) >= o_.StateEvery) {
    if (base::Error err = save()) return err;
    lastSave_ = now;
  }
  releaseIdle(now);
  return {};
}

void Pipeline::releaseIdle(base::Time now) {
  if (released_ || now.Sub(active_) < kIdleRelease) return;
  released_ = true;
  parquet_ = parquet::EventsWriter(kParquetOptions);  // made again, empty
  if (base::Result<std::unique_ptr<internal::Compressor>> enc =
          internal::Compressor::New(kZstdLevel)) {
    enc_ = std::move(*enc);  // a fresh context holds no window or tables
  }
  raw_.shrink_to_fit();  // the bytes of a chunk not yet full stay
  hashRoom_ = std::string();
  platform::ReturnFreeMemory();
}

base::Error Pipeline::apply(const watch::Event& e) {
  switch (e.Kind) {
    case watch::KindOpen:
      return start(e.At, e);
    case watch::KindData:
      return append(e.At, e);
    case watch::KindClose: {
      base::Error err = complete(e.At);
      if (err) completeFailed_ = true;
      return err;
    }
    default:
      return {};
  }
}

base::Error Pipeline::start(base::Time now, const watch::Event& e) {
  if (cur_) {
    // A report whose completion failed: one more try, then it is given up.
    if (base::Error err = complete(now)) {
      abandonOpen(base::Sprintf("its completion failed twice: %s", err.Message()));
    }
  }
  std::string key = o_.NewKey(now);
  std::string layoutName = headerLayout(e.Path, e.Offset);
  state::Report r;
  r.Key = key;
  r.LogPath = e.Path;
  r.StartOffset = e.Offset;
  r.Layout = layoutName;
  r.Visibility = o_.Config.ReportVisibility;
  r.LoggingCharacter = o_.Config.LoggingCharacter;
  r.Auto = !o_.Config.LoggingCharacter.has_value();
  r.StartedAt = now;
  r.LastAppend = now;
  r.EngineVersion = std::string(session::EngineVersion);
  cur_ = std::move(r);
  sess_.emplace(session::New(sessionOptions(key, now, layoutName)));
  raw_.clear();
  raw_.shrink_to_fit();
  rawAt_ = 0;
  lastLive_ = base::Time();
  lastSave_ = now;
  unqueued_.clear();
  sessClosed_ = completeQueued_ = completeFailed_ = false;
  seenUpTo_ = 0;
  log_.Info("a report started",
            {{"report", key}, {"path", e.Path}, {"file_offset", e.Offset}, {"layout", layoutName}});
  startHeartbeat();
  return save();
}

base::Error Pipeline::append(base::Time now, const watch::Event& e) {
  if (!cur_ || !sess_ || sessClosed_) return {};
  int64_t offset = e.Offset - cur_->StartOffset;
  base::Result<session::Output> out = sess_->Feed(e.Data, offset);
  if (!out) return base::Errorf("feed %s at %d: %w", e.Path, offset, out.error());
  bufferRaw(offset, e.Data);
  cur_->Offset = sess_->Offset();
  int64_t end = offset + static_cast<int64_t>(e.Data.size());
  if (end > seenUpTo_) cur_->LastAppend = now;
  active_ = now;
  released_ = false;
  bool closed = !out->Closed.empty();
  for (session::Closed& c : out->Closed) unqueued_.push_back({.c = std::move(c)});
  // The fights are queued before anything saves the session past them.
  if (base::Error err = queueFights()) return err;
  int64_t sentBefore = cur_->RawSent;
  if (base::Error err = flushRaw(false)) return err;
  detect();
  // A save after a raw chunk too: the drain may send it before the next
  // save, and a restart must know how far this run's uploads reached.
  if (closed || cur_->RawSent != sentBefore) {
    if (base::Error err = save()) return err;
    lastSave_ = now;
  }
  return {};
}

base::Error Pipeline::closeQuiet(base::Time now) {
  if (!cur_ || !sess_ || sessClosed_) return {};
  session::Output out = sess_->Quiet(now.Sub(cur_->LastAppend));
  if (out.Closed.empty()) return {};
  for (session::Closed& c : out.Closed) unqueued_.push_back({.c = std::move(c)});
  if (base::Error err = queueFights()) return err;
  lastSave_ = now;
  return save();
}

base::Error Pipeline::complete(base::Time now) {
  (void)now;
  if (!cur_) return {};
  if (!sessClosed_) {
    sessClosed_ = true;  // a session is not used after Close, even a failed one
    base::Result<session::Output> out = sess_->Close();
    if (!out) return base::Errorf("close the session for %s: %w", cur_->Key, out.error());
    for (session::Closed& c : out->Closed) unqueued_.push_back({.c = std::move(c)});
  }
  if (base::Error err = queueFights()) return err;
  cur_->Offset = sess_->Offset();
  if (base::Error err = flushRaw(true)) return err;
  if (!completeQueued_) {
    base::JsonWriter w;
    w.BeginObject();
    w.Key("final_offset").Int(cur_->Offset);
    w.Key("engine_version").String(session::EngineVersion);
    w.Key("health");
    session::WriteJSON(w, sess_->Health());
    w.EndObject();
    queue::Item item{.Kind = queue::Kind::kComplete, .ReportKey = cur_->Key};
    base::Result<int64_t> seq = o_.Queue->Enqueue(w.str(), item);
    if (!seq) return internal::At(Where::kQueue, seq.error());
    completeQueued_ = true;
  }
  cur_->Closed = true;
  std::string keptSession = std::move(cur_->Session);
  cur_->Session.clear();
  if (base::Error err = save()) {
    cur_->Closed = false;
    cur_->Session = std::move(keptSession);
    return err;
  }
  log_.Info("a report completed",
            {{"report", cur_->Key}, {"fights", cur_->Fights}, {"final_offset", cur_->Offset}});
  stopHeartbeat();
  clearOpen();
  return {};
}

void Pipeline::abandonOpen(const std::string& why) {
  if (!cur_) return;
  cur_->Closed = true;
  cur_->Session.clear();
  if (base::Error err = writeOpen(/*asSaved=*/false)) {
    log_.Error("could not close an abandoned report's state",
               {{"report", cur_->Key}, {"err", err}});
  }
  log_.Warn("a report was abandoned", {{"report", cur_->Key}, {"reason", why}});
  stopHeartbeat();
  clearOpen();
}

// While a report is open, time moves with the elapsed clock from where the
// two were last lined up: a clock set forward by days, or back by an hour,
// is a few seconds for the report. With no report open the tick time is
// taken as it is, so the next report starts at the system's time.
base::Time Pipeline::reportTime(base::Time wall, bool lineUp) {
  if (!o_.Elapsed) return wall;
  base::Duration e = o_.Elapsed();
  bool open = cur_.has_value() || o_.Watch->IsOpen();
  if (!lined_ || (!open && lineUp)) {
    if (!lineUp) return wall;
    lined_ = true;
    linedWall_ = wall;
    linedElapsed_ = e;
    return wall;
  }
  return linedWall_.Add(e - linedElapsed_);
}

void Pipeline::clearOpen() {
  sess_.reset();
  cur_.reset();
  raw_.clear();
  raw_.shrink_to_fit();
  unqueued_.clear();
  sessClosed_ = completeQueued_ = completeFailed_ = false;
  seenUpTo_ = 0;
}

base::Error Pipeline::save() {
  if (!cur_) return {};
  // A session state past fights that are not queued yet would lose them
  // at a restart: the saved one stays until they are.
  if (sess_ && !cur_->Closed && !sessClosed_ && unqueued_.empty()) {
    base::Result<std::string> st = sess_->State();
    if (st) {
      cur_->Session = std::move(*st);
    } else {
      // Not resumable while the session waits for inference (at the
      // stream's start, or after a header of another version): the last
      // state saved, if any, stays; a restart reads on from it.
      log_.Debug("the session is not resumable yet", {{"report", cur_->Key}, {"err", st.error()}});
    }
  }
  return writeOpen();
}

state::Report Pipeline::savedForm() const {
  state::Report r = *cur_;
  // While a resumed report replays what it had taken before, its saved
  // offset stays where the last run got to, so that a later restart still
  // knows how far that run's uploads may reach.
  if (!r.Closed) r.Offset = std::max(r.Offset, seenUpTo_);
  return r;
}

std::string Pipeline::detectedLabel(const state::Report& r) const {
  if (!r.Auto) return {};
  if (r.LoggingCharacter && !r.LoggingCharacter->Name.empty()) return r.LoggingCharacter->Name;
  return r.DetectedName;
}

void Pipeline::detect() {
  if (!cur_ || !sess_ || !cur_->Auto) return;
  if (!cur_->DetectedName.empty() && !cur_->DetectedClass.empty()) return;
  std::optional<logger::Detected> d = logger::Detect(sess_->Units().Players());
  if (!d) return;
  if (!cur_->DetectedName.empty()) {
    if (d->Name != cur_->DetectedName || d->Class.empty()) return;
    cur_->DetectedClass = d->Class;
  } else {
    cur_->DetectedName = d->Name;
    cur_->DetectedRealm = d->Realm;
    cur_->DetectedClass = d->Class;
  }
  lastDetected_ = detectedLabel(*cur_);
  log_.Debug("the combat log named its logger",
             {{"report", cur_->Key}, {"name", d->Name}, {"realm", d->Realm}, {"class", d->Class}});
  if (base::Error err = save()) {
    log_.Error("could not save the detected logger", {{"report", cur_->Key}, {"err", err}});
  }
}

void Pipeline::bufferRaw(int64_t offset, std::string_view bytes) {
  int64_t end = rawAt_ + static_cast<int64_t>(raw_.size());
  int64_t last = offset + static_cast<int64_t>(bytes.size());
  if (end >= last) return;
  if (offset < end) {
    bytes.remove_prefix(static_cast<size_t>(end - offset));
    offset = end;
  }
  if (raw_.empty()) rawAt_ = offset;
  // Room for a whole chunk and the read that completes it, taken at once:
  // growing by doubling would copy the bytes and touch new pages each time.
  size_t need = raw_.size() + bytes.size();
  if (need > raw_.capacity()) {
    raw_.reserve(std::max(need, static_cast<size_t>(o_.RawChunk) + kReadAhead));
  }
  raw_.append(bytes);
}

base::Error Pipeline::flushRaw(bool final) {
  for (;;) {
    int64_t size = static_cast<int64_t>(raw_.size());
    if (size == 0) {
      raw_.shrink_to_fit();
      return {};
    }
    if (size < o_.RawChunk && !final) return {};
    size_t n = static_cast<size_t>(std::min(o_.RawChunk, size));
    std::string_view chunk(raw_.data(), n);
    base::Result<std::string_view> body = enc_->Compress(chunk);
    if (!body) return body.error();
    queue::Item item{.Kind = queue::Kind::kRaw,
                     .ReportKey = cur_->Key,
                     .Offset = rawAt_,
                     .SHA256 = internal::sha256Hex(chunk)};
    base::Result<int64_t> seq = o_.Queue->Enqueue(*body, item);
    if (!seq) return internal::At(Where::kQueue, seq.error());
    rawAt_ += static_cast<int64_t>(n);
    cur_->RawSent = rawAt_;
    raw_.erase(0, n);
  }
}

base::Error Pipeline::queueFights() {
  while (!unqueued_.empty()) {
    bool retry = false;
    base::Error err = enqueueFight(unqueued_.front(), &retry);
    // A fight that cannot be encoded will not be encodable later either.
    if (!err || !retry) unqueued_.pop_front();
    if (err) return err;
  }
  return {};
}

base::Error Pipeline::enqueueFight(Unqueued& u, bool* retry) {
  const session::Closed& c = u.c;
  if (!u.bundle) {
    base::Result<std::string> events = parquet_.Marshal(c.Events);
    if (!events) {
      return base::Errorf("write fight %d as parquet: %w", c.Fight.Index, events.error());
    }
    client::FightBundle b;
    b.Summary = summary::ToJSON(c.Summary);
    b.Events = std::move(*events);
    b.Metrics = client::MetricsRowsOf(c.Fight, c.Summary);
    b.Range = {.StartOffset = c.Fight.StartOffset,
               .EndOffset = c.Fight.EndOffset,
               .SHA256 = rawHash(c.Fight)};
    base::Result<client::FightBundle::Encoded> enc = b.Encode();
    if (!enc) return enc.error();
    u.bundle = std::move(*enc);
    u.c.Events = event::Events();  // the bundle holds them now
  }
  queue::Item item{.Kind = queue::Kind::kFight,
                   .ReportKey = cur_->Key,
                   .FightIndex = c.Fight.Index,
                   .ContentType = u.bundle->ContentType};
  base::Result<int64_t> seq = o_.Queue->Enqueue(u.bundle->Body, item);
  if (!seq) {
    *retry = true;
    return internal::At(Where::kQueue, seq.error());
  }
  // A fight replayed after a restart was counted by the run that queued it.
  if (c.Fight.Index >= cur_->NextFight) {
    cur_->Fights++;
    cur_->NextFight = c.Fight.Index + 1;
  }
  if (cur_->Zone.empty() && !c.Fight.Zone.empty()) cur_->Zone = c.Fight.Zone;
  log_.Info("a fight closed", {{"report", cur_->Key},
                               {"fight", c.Fight.Index},
                               {"name", c.Fight.Name},
                               {"bundle_bytes", static_cast<int64_t>(u.bundle->Body.size())}});
  return {};
}

std::string Pipeline::rawHash(const fight::Fight& f) {
  // Most fights end in the bytes still buffered: no need to read them again.
  int64_t end = rawAt_ + static_cast<int64_t>(raw_.size());
  if (f.StartOffset >= rawAt_ && f.EndOffset <= end && f.StartOffset <= f.EndOffset) {
    return internal::sha256Hex(
        std::string_view(raw_).substr(static_cast<size_t>(f.StartOffset - rawAt_),
                                      static_cast<size_t>(f.EndOffset - f.StartOffset)));
  }
  // A fight that began before the buffer: its bytes up to the buffer are
  // read again, a piece at a time, and the rest is hashed where it lies.
  int64_t fileEnd = f.EndOffset;
  if (f.StartOffset < rawAt_ && f.EndOffset >= rawAt_ && f.EndOffset <= end) fileEnd = rawAt_;
  platform::SHA256Stream h;
  if (base::Error err = watch::ReadRangePieces(
          cur_->LogPath, cur_->StartOffset + f.StartOffset, cur_->StartOffset + fileEnd,
          kRawHashPiece, &hashRoom_, [&](std::string_view piece) { h.Add(piece); }, *o_.FS)) {
    log_.Warn("could not hash a fight's raw bytes",
              {{"report", cur_->Key}, {"fight", f.Index}, {"err", err}});
    return {};
  }
  if (fileEnd < f.EndOffset) {
    h.Add(std::string_view(raw_).substr(0, static_cast<size_t>(f.EndOffset - rawAt_)));
  }
  return h.HexSum();
}

session::Options Pipeline::sessionOptions(const std::string& key, base::Time start,
                                          const std::string& layoutName) const {
  session::Options o = session::ReportOptions(key, start, layoutName);
  o.ListEvents = false;  // only the closed fights are read
  return o;
}

std::string Pipeline::headerLayout(const std::string& path, int64_t fileOffset) {
  if (fileOffset == 0) return {};
  base::Result<watch::HeaderFound> h = watch::LastHeaderBefore(path, fileOffset, *o_.FS);
  if (!h) {
    log_.Warn("could not read the log for its header; the layout will be inferred",
              {{"path", path}, {"err", h.error()}});
    return {};
  }
  if (!h->Found) {
    log_.Info("no header within reach before the report; the layout will be inferred",
              {{"path", path}, {"file_offset", fileOffset}});
    return {};
  }
  std::string name;
  lexer::Lexer lex;
  std::string line = h->Line + "\n";
  base::Error err = lex.Feed(line, 0, [&](const lexer::Line& ln) -> base::Error {
    std::optional<layout::Header> hdr = layout::ParseHeader(ln);
    if (!hdr) return {};
    if (std::optional<layout::Layout> l = layout::Lookup(*hdr)) name = l->Name;
    return {};
  });
  (void)err;
  return name;
}

}  // namespace qv::pipeline
