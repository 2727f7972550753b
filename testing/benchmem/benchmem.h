// The memory figures that benchmarks print, read from Linux's
// /proc/self/status: the resident size now (VmRSS) and at its peak
// (VmHWM), and a reset of that peak so that it counts one run alone.
//
//   benchmem::ResetPeak();
//   run();
//   long peakKB = benchmem::StatusKB("VmHWM");
//
// Benchmarks only, never linked into the program; header-only.
//
// May use: no other component.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::benchmem {

// A field of /proc/self/status in kB, or -1 when it is not there.
inline long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  }
  return -1;
}

// Sets the peak resident size (VmHWM) back to the present one.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace qv::benchmem
