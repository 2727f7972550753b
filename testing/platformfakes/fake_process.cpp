// Process fakes: fixed answers under a lock.
#include "testing/platformfakes/fake_process.h"

namespace qv::testing {

// Clears an earlier failure too, so listings succeed again.
void FakeProcesses::Set(std::vector<platform::Proc> procs) {
  std::lock_guard lock(mu_);
  procs_ = std::move(procs);
  err_ = {};
}

// The process list is kept, but the error wins over it in every listing.
void FakeProcesses::Fail(base::Error err) {
  std::lock_guard lock(mu_);
  err_ = std::move(err);
}

int FakeProcesses::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

platform::ProcessLister FakeProcesses::Lister() {
  // The lister points back to this object, which must outlive it. Failed listings are counted as
  // well.
  return [this]() -> base::Result<std::vector<platform::Proc>> {
    std::lock_guard lock(mu_);
    ++calls_;
    if (err_) return base::Fail(err_);
    return procs_;
  };
}

platform::DetachedStarter RecordingSpawner::Starter() {
  return
      [this](const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
        std::lock_guard lock(mu_);
        // Recorded before the answer is given, so a start that fails shows up in Calls() too.
        calls_.push_back({exe, args, dir});
        return fail;
      };
}

std::vector<RecordingSpawner::Call> RecordingSpawner::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace qv::testing
