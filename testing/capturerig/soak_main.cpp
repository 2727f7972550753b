// qv-capture-soak: the long soak of the capture path (see soak.h); prints
// its figures and ends with status 1 when something was lost.
//
//   qv-capture-soak [--mb 300] [--kills 100] [--seed 1] [--faults 0.3] [--segments 5] [--keep]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/capturerig/soak.h"

int main(int argc, char** argv) {
  qv::capturerig::SoakOptions o{.Child = QV_CAPTURE_CHILD, .Bytes = 300LL << 20, .Kills = 100};
  o.Segments = 5;
  o.FinalSeconds = 900;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--mb")
      o.Bytes = std::atoll(next().c_str()) << 20;
    else if (a == "--kills")
      o.Kills = std::atoi(next().c_str());
    else if (a == "--seed")
      o.Seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--faults")
      o.Faults = std::atof(next().c_str());
    else if (a == "--keep")
      o.Keep = true;
    else if (a == "--segments")
      o.Segments = std::atoi(next().c_str());
    else {
      std::fprintf(
          stderr, "usage: qv-capture-soak [--mb N] [--kills N] [--seed N] [--faults F] [--keep]\n");
      return 2;
    }
  }
  qv::capturerig::SoakResult r = qv::capturerig::RunSoak(o);
  std::printf("%s\n", r.Text().c_str());
  return r.Problems.empty() ? 0 : 1;
}
