// qv-replay [--base RFC3339] [--force] LOG OUTDIR: see replay.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "companion/platform/memory/memory.h"
#include "tools/replay/replay.h"

int main(int argc, char** argv) {
  // A run of moments: the large blocks a fight's files need reuse the
  // memory the reading freed rather than being mapped and faulted in anew.
  qv::platform::KeepFreedBlocks();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  qv::base::Result<qv::replay::Args> a = qv::replay::ParseArgs(args);
  if (!a) {
    std::cerr << "qv-replay: " << a.error().Message() << "\n";
    return 2;
  }
  if (a->Help) {
    std::cout << qv::replay::Help();
    return 0;
  }
  qv::base::Result<qv::replay::Stats> st = qv::replay::Run(*a, std::cout, std::cerr);
  if (!st) {
    std::cerr << "qv-replay: " << st.error().Message() << "\n";
    return 1;
  }
  std::cout << st->Line() << "\n";
  return 0;
}
