// A recording stand-in for the setup's system steps, with failures to
// inject; it touches nothing.
//
//   auto sys = std::make_shared<testing::RecordingSystem>();
//   sys->fail["CreateShortcut"] = base::Error::New("disk full");
//   install::RunSetup(*sys, folders, true, self, "0.2.66", nullptr, log);
//   sys->Calls()   // {"StopCompanions", "CopyExe /dl/setup.exe /i/quorvane-companion.exe", ...}
//
// May use: install.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "companion/internal/install/install.h"

namespace qv::testing {

class RecordingSystem : public install::WinSystem {
 public:
  base::Result<int64_t> CopyExe(const std::string& source, const std::string& dest) override;
  base::Error CreateShortcut(const std::string& link, const std::string& target) override;
  base::Error DeleteStartup() override;
  base::Error DeleteUninstallEntry() override;
  base::Error ForgetToken() override;
  base::Error Remove(const std::string& path) override;
  base::Error RemoveAfterExit(const std::string& folder) override;
  base::Error SetStartup(const std::string& command) override;
  base::Error SetUninstallEntry(const install::Entry& entry) override;
  base::Error Start(const std::string& exe) override;
  bool StartupEnabled() override;
  base::Error StopCompanions() override;

  // Each call as "<operation>" and its arguments, separated by blanks.
  std::vector<std::string> Calls() const;
  // The last entry written.
  install::Entry entry;

  // Failures by operation name.
  std::map<std::string, base::Error> fail;
  int64_t exeSize = 16490264;
  bool startup = false;

 private:
  base::Error record(const std::string& op, const std::string& args = "");
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qv::testing
