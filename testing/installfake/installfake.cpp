/*
 * Keeps a list of the setup steps it is asked for instead of carrying them out. The step methods
 * go through one private function, which logs the call under a lock and returns the failure a test
 * has planted for that name, or none.
 */
#include "testing/installfake/installfake.h"

namespace qv::testing {

// The call is logged before the failure is looked up, so a failing step still shows in Calls().
// Without arguments the entry is the bare name, with no trailing blank.
base::Error RecordingSystem::record(const std::string& op, const std::string& args) {
  std::lock_guard lock(mu_);
  calls_.push_back(args.empty() ? op : op + " " + args);
  auto it = fail.find(op);
  return it == fail.end() ? base::Error() : it->second;
}

std::vector<std::string> RecordingSystem::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

base::Result<int64_t> RecordingSystem::CopyExe(const std::string& source, const std::string& dest) {
  if (base::Error err = record("CopyExe", source + " " + dest)) return base::Fail(err);
  return exeSize;
}
base::Error RecordingSystem::CreateShortcut(const std::string& link, const std::string& target) {
  return record("CreateShortcut", link + " " + target);
}
base::Error RecordingSystem::DeleteStartup() {
  startup = false;
  return record("DeleteStartup");
}
base::Error RecordingSystem::DeleteUninstallEntry() { return record("DeleteUninstallEntry"); }
base::Error RecordingSystem::ForgetToken() { return record("ForgetToken"); }
base::Error RecordingSystem::Remove(const std::string& path) { return record("Remove", path); }
base::Error RecordingSystem::RemoveAfterExit(const std::string& folder) {
  return record("RemoveAfterExit", folder);
}
base::Error RecordingSystem::SetStartup(const std::string& command) {
  startup = true;
  return record("SetStartup", command);
}
base::Error RecordingSystem::SetUninstallEntry(const install::Entry& e) {
  entry = e;
  return record("SetUninstallEntry", e.DisplayVersion);
}
base::Error RecordingSystem::Start(const std::string& exe) { return record("Start", exe); }
// The result is a plain bool, so a failure planted under this name changes nothing.
bool RecordingSystem::StartupEnabled() {
  (void)record("StartupEnabled");
  return startup;
}
base::Error RecordingSystem::StopCompanions() { return record("StopCompanions"); }

}  // namespace qv::testing
