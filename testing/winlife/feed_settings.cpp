// The release settings of quorvane-companion-feedtest, the program that the
// update tests install and update: the same program, but its release feed
// and signer's key are the test's, from the environment it is started with
// (QV_TEST_FEED_BASE, QV_TEST_RELEASE_KEY). These definitions are linked
// ahead of the updater's library, so its settings.cpp is never taken in.
//
// Two more variables end the process the way a kill does (TerminateProcess,
// nothing run on the way out) at a step of a swap, so that a test can see
// what each such end leaves: QV_TEST_KILL_AT_RENAME=<n> just before the
// swap's n-th rename (1: the running build to .previous, 2: the new build
// into place), QV_TEST_KILL_AFTER_SWAP=1 once the swap is done and the
// staged files cleared, before the new build is started.
#include <cstdlib>
#include <string>

#include "companion/internal/updater/apply.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/process/process.h"

namespace qv::updater {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

[[noreturn]] void killSelf() {
  (void)platform::KillProcess(platform::SelfPid());
  std::abort();
}

[[maybe_unused]] const bool kHooked = [] {
  if (int at = std::atoi(env("QV_TEST_KILL_AT_RENAME").c_str()); at > 0) {
    auto rename = hooks().rename;
    hooks().rename = [rename, at, n = 0](const std::string& from,
                                         const std::string& to) mutable -> base::Error {
      if (++n == at) killSelf();
      return rename(from, to);
    };
  }
  if (env("QV_TEST_KILL_AFTER_SWAP") == "1") {
    hooks().notifyIconChange = []() -> base::Error { killSelf(); };
  }
  return true;
}();

}  // namespace

std::string DefaultFeedBase() { return env("QV_TEST_FEED_BASE"); }
std::string BuiltInPublicKey() { return env("QV_TEST_RELEASE_KEY"); }

}  // namespace qv::updater
