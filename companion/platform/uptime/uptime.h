// How long the computer has been up: a clock that only moves forward,
// whatever is done to the date and time of the system, and that counts the
// time the computer slept.
//
//   base::Duration a = platform::SinceBoot();
//   ...
//   base::Duration passed = platform::SinceBoot() - a;   // never negative
//
// On Linux CLOCK_BOOTTIME; on Windows GetTickCount64 (milliseconds, sleep
// and hibernation included). Safe from any thread.
//
// May use: base.
#pragma once

#include "base/time.h"

namespace qv::platform {

base::Duration SinceBoot();

}  // namespace qv::platform
