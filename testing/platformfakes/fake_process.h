// Fakes of the process facility for tests.
//
//   testing::FakeProcesses procs;
//   procs.Set({{"Wow.exe", "/games/wow/_forever_/Wow.exe"}});
//   auto list = procs.Lister()();        // that list; `err` answers instead when set
//
//   testing::RecordingSpawner spawn;
//   updater::ApplyAndRelaunch(..., spawn.Starter(), ...);
//   spawn.Calls()                        // {{exe, args, dir}}
//
// May use: base, platform/credstore, platform/opener, platform/process, platform/registry,
// platform/syserr.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "companion/platform/process/process.h"

namespace qv::testing {

class FakeProcesses {
 public:
  void Set(std::vector<platform::Proc> procs);
  void Fail(base::Error err);  // every listing fails until Set
  int Calls() const;
  platform::ProcessLister Lister();

 private:
  mutable std::mutex mu_;
  std::vector<platform::Proc> procs_;
  base::Error err_;
  int calls_ = 0;
};

class RecordingSpawner {
 public:
  struct Call {
    std::string Exe;
    std::vector<std::string> Args;
    std::string Dir;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Records each call and answers `fail` (no error when empty).
  platform::DetachedStarter Starter();
  std::vector<Call> Calls() const;

  base::Error fail;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace qv::testing
