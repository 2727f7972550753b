// An error box for tests that records what it was asked to show.
//
//   testing::RecordingBoxes boxes;
//   cmd::Run(args, out, {.Box = boxes.Box()});
//   boxes.Calls()   // {{"Quorvane", "Quorvane could not read its settings file ..."}}
//
// May use: base, platform/messagebox.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "companion/platform/messagebox/messagebox.h"

namespace qv::testing {

class RecordingBoxes {
 public:
  using Shown = std::pair<std::string, std::string>;  // title, text

  // A box that records each call and answers `shows` (whether a box was shown).
  platform::ErrorBox Box();
  std::vector<Shown> Calls() const;

  bool shows = true;

 private:
  mutable std::mutex mu_;
  std::vector<Shown> calls_;
};

}  // namespace qv::testing
