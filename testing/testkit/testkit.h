// Small helpers the tests share: waiting for something another thread or
// process does, and the modes that Stat reports for what the program keeps
// owner-only.
//
// May use: no other component.
#pragma once

#include <chrono>
#include <thread>

namespace qv::testing {

// Looks at `done` every `step` until it holds (true) or `limit` has passed
// (false).
template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The mode of a file and of a folder that the program makes owner-only. On
// Windows the profile's own access rules keep them the user's, and a mode
// says only whether the read-only attribute is set.
#ifdef _WIN32
inline constexpr unsigned kOwnerOnlyFile = 0666;
inline constexpr unsigned kOwnerOnlyDir = 0666;
#else
inline constexpr unsigned kOwnerOnlyFile = 0600;
inline constexpr unsigned kOwnerOnlyDir = 0700;
#endif

}  // namespace qv::testing
