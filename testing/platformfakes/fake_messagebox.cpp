/*
 * Records each call under a lock through a box that points back to its RecordingBoxes, which must
 * outlive it.
 */
#include "testing/platformfakes/fake_messagebox.h"

namespace qv::testing {

platform::ErrorBox RecordingBoxes::Box() {
  return [this](const std::string& title, const std::string& text) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(title, text);
    return shows;
  };
}

std::vector<RecordingBoxes::Shown> RecordingBoxes::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace qv::testing
