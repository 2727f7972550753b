// The report state files while the program runs: one writer, and the
// drain's findings kept per report key until the report's file holds them.
//
//   capture  save -> writeOpen -> writeState(cur_ as saved, with findings)
//   drain    create | credit | fight confirmed | completion accepted |
//            raw chunk refused -> record(key, finding):
//              findings_[key] += finding -> writeState(the open report's
//              last written form, or the file as it is, with findings)
//   both     takeIn / withFindings apply the findings to cur_ / a loaded
//            state, so the drain never creates a report twice
//
// A finding only adds (an id where there was none, a credit, a completion,
// a confirmed fight index, the lowest refused raw offset), so applying it
// to any form of the report, any number of times, gives the same result.
#include "companion/internal/pipeline/pipeline.h"
#include "companion/platform/fileid/fileid.h"

namespace qv::pipeline {

bool Pipeline::applyFindings(const Findings& f, state::Report* r) {
  bool changed = false;
  if (!f.reportID.empty() && r->ReportID.empty()) {
    r->ReportID = f.reportID;
    changed = true;
  }
  if (f.loggingCharacter && !r->LoggingCharacter) {
    r->LoggingCharacter = f.loggingCharacter;
    changed = true;
  }
  if (f.credited && !r->Credited) {
    r->Credited = true;
    changed = true;
  }
  if (f.uncredited && r->Auto) {
    r->Auto = false;
    changed = true;
  }
  if (f.done && !r->Done) {
    r->Done = true;
    changed = true;
  }
  if (state::AddFights(&r->UploadedFights, f.uploaded)) changed = true;
  if (!r->UploadedFights.empty()) {
    int64_t n = state::CountFights(r->UploadedFights);
    changed = changed || r->Uploaded != n;
    r->Uploaded = n;
  }
  if (f.rawRefusedAt && (!r->RawRefusedAt || *f.rawRefusedAt < *r->RawRefusedAt)) {
    r->RawRefusedAt = f.rawRefusedAt;
    changed = true;
  }
  return changed;
}

void Pipeline::mergeFindings(const Findings& from, Findings* to) {
  if (!from.reportID.empty() && to->reportID.empty()) to->reportID = from.reportID;
  if (from.loggingCharacter && !to->loggingCharacter) to->loggingCharacter = from.loggingCharacter;
  to->credited = to->credited || from.credited;
  to->uncredited = to->uncredited || from.uncredited;
  to->done = to->done || from.done;
  state::AddFights(&to->uploaded, from.uploaded);
  if (from.rawRefusedAt && (!to->rawRefusedAt || *from.rawRefusedAt < *to->rawRefusedAt)) {
    to->rawRefusedAt = from.rawRefusedAt;
  }
}

base::Error Pipeline::writeState(state::Report r, bool open) {
  if (auto f = findings_.find(r.Key); f != findings_.end()) applyFindings(f->second, &r);
  if (base::Error err = state::Save(o_.StateDir, r, *o_.StateFS)) {
    return internal::At(Where::kState, err);
  }
  if (open || (written_ && written_->Key == r.Key)) written_ = std::move(r);
  return {};
}

base::Error Pipeline::writeOpen(bool asSaved) {
  if (!cur_) return {};
  std::lock_guard lock(stateMu_);
  return writeState(asSaved ? savedForm() : *cur_, /*open=*/true);
}

void Pipeline::takeIn() {
  if (!cur_) return;
  std::lock_guard lock(stateMu_);
  auto f = findings_.find(cur_->Key);
  if (f == findings_.end() || !applyFindings(f->second, &*cur_)) return;
  std::string label = detectedLabel(*cur_);
  if (!label.empty()) lastDetected_ = std::move(label);
}

void Pipeline::withFindings(state::Report* r) {
  std::lock_guard lock(stateMu_);
  if (auto f = findings_.find(r->Key); f != findings_.end()) applyFindings(f->second, r);
}

base::Result<state::Report> Pipeline::loadState(const std::string& key) {
  {
    std::lock_guard lock(stateMu_);
    if (written_ && written_->Key == key) return *written_;
  }
  return state::Load(o_.StateDir, key, *o_.StateFS);
}

base::Error Pipeline::record(const std::string& key, const Findings& f) {
  std::lock_guard lock(stateMu_);
  Findings& kept = findings_[key];
  mergeFindings(f, &kept);
  state::Report base;
  if (written_ && written_->Key == key) {
    base = *written_;
  } else {
    base::Result<state::Report> now = state::Load(o_.StateDir, key, *o_.StateFS);
    if (!now) {
      // A report whose state is gone has nothing to write into.
      if (platform::IsNotExist(now.error())) return {};
      return internal::At(Where::kState, now.error());
    }
    base = std::move(*now);
  }
  if (!applyFindings(kept, &base)) return {};  // the file holds it all
  return writeState(std::move(base), /*open=*/false);
}

}  // namespace qv::pipeline
