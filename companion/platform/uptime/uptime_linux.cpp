// CLOCK_BOOTTIME: CLOCK_MONOTONIC plus the time spent suspended.
#include <time.h>

#include "companion/platform/uptime/uptime.h"

namespace qv::platform {

base::Duration SinceBoot() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace qv::platform
