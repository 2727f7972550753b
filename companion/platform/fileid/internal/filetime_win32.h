// FILETIME to base::Time, shared by the Windows implementations of the file
// system.
#pragma once
#include "companion/platform/win32/win32.h"
//
#include <cstdint>

#include "base/time.h"

namespace qv::platform::internal {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kEpochDelta = 116444736000000000;

inline base::Time TimeOf(FILETIME ft) {
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t sinceUnix = ticks - kEpochDelta;
  int64_t secs = sinceUnix / 10'000'000;
  int64_t rest = sinceUnix % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    secs--;
  }
  return base::Time::FromUnix(secs, rest * 100);
}

}  // namespace qv::platform::internal
