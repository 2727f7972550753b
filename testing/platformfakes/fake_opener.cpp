// Records starter calls under a lock; nothing is started.
#include "testing/platformfakes/fake_opener.h"

namespace qv::testing {

platform::Starter RecordingStarter::Starter() {
  return [this](const std::string& program, const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(program, args);
    return fail;
  };
}

std::vector<RecordingStarter::Call> RecordingStarter::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace qv::testing
