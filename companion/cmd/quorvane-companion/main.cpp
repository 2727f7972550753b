// quorvane-companion: the desktop companion of the Quorvane site.
#include <iostream>
#include <string>
#include <vector>

#include "companion/cmd/quorvane-companion/run.h"
#include "companion/platform/memory/memory.h"
#include "companion/platform/signals/signals.h"
#include "logs/engine/mechanics/embedded.h"

int main(int argc, char** argv) {
  // Before any thread starts: one heap, which gives back what it frees (the
  // program idles most of the time, see platform/memory).
  qv::platform::OneHeap();
  // A raid's work comes in blocks of megabytes (a raw chunk and its frame, a
  // fight's files, an upload's body): kept in that heap when freed, the
  // next ones take the same pages instead of mapping and faulting in new
  // ones. What stays free goes back once the log is idle.
  qv::platform::KeepFreedBlocks();
  // Before any thread starts, so that a signal only ever ends the run's
  // context and never the process halfway through its shutdown.
  qv::platform::PrepareSignals();
  qv::mechanics::MustParseAll();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  qv::base::Error err = qv::cmd::Run(args, std::cout);
  if (err) {
    std::cout.flush();
    std::cerr << "quorvane-companion: " << err.Message() << "\n";
    // What to do about it, where no message box said so.
    if (const qv::cmd::Advice* advice = err.As<qv::cmd::Advice>())
      std::cerr << advice->Text << "\n";
    return 1;
  }
  return 0;
}
