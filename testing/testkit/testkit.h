// Small helpers the tests share: waiting for something another thread or
// process does, the modes that Stat reports for what the program keeps
// owner-only, a temporary folder of a test's own, paths with the
// platform's separators, and the helper programs that testing/ builds.
//
//   auto dir = testing::MakeTestDir("qv-state-");   // ASSERT_TRUE(dir) << ...
//   EXPECT_EQ(testing::ModeOf(*dir + "/a.json"), testing::kOwnerOnlyFile);
//   testing::RemoveTestDir(*dir);
//
// May use: base, platform/fileid, platform/process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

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
// Likewise a file made executable (0755) and one made readable by all
// (0644): Windows keeps neither, and Stat says 0666.
#ifdef _WIN32
inline constexpr unsigned kOwnerOnlyFile = 0666;
inline constexpr unsigned kOwnerOnlyDir = 0666;
inline constexpr unsigned kExecutableFile = 0666;
inline constexpr unsigned kSharedFile = 0666;
#else
inline constexpr unsigned kOwnerOnlyFile = 0600;
inline constexpr unsigned kOwnerOnlyDir = 0700;
inline constexpr unsigned kExecutableFile = 0755;
inline constexpr unsigned kSharedFile = 0644;
#endif

// The mode that Stat reports for `path`; ~0u when it cannot be examined.
unsigned ModeOf(const std::string& path);

// `path` with the platform's separators, as the program joins its paths:
// on Windows each "/" becomes "\\".
std::string Native(std::string path);

// A new owner-only folder `<temp>/<prefix><digits>` in the system's
// temporary folder; its path. Errors: platform::MakeTempDir's.
base::Result<std::string> MakeTestDir(std::string_view prefix);
// Removes `dir` and all it holds, read-only files too (which Windows keeps
// otherwise); what cannot be removed stays.
void RemoveTestDir(const std::string& dir);

// The helper program `name` that testing/<folder> builds, found from the
// running test program's place in the build tree
// (<build>/companion/internal/<component>/<test>). Errors: the running
// program cannot be found.
base::Result<std::string> HelperProgram(std::string_view folder, std::string_view name);

}  // namespace qv::testing
