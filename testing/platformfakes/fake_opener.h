// A program starter for tests that records what it was asked to start.
//
//   testing::RecordingStarter rec;
//   browser::Open("https://example.com", rec.Starter());
//   rec.Calls()   // {{"xdg-open", {"https://example.com"}}}
//
// May use: base, platform/credstore, platform/opener, platform/process, platform/registry,
// platform/syserr.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "companion/platform/opener/opener.h"

namespace qv::testing {

class RecordingStarter {
 public:
  using Call = std::pair<std::string, std::vector<std::string>>;

  // A starter that records each call and answers `fail` (no error when empty).
  platform::Starter Starter();
  std::vector<Call> Calls() const;

  base::Error fail;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace qv::testing
