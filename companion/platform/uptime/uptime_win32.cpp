// GetTickCount64: milliseconds since the system started, the time it slept
// or hibernated included (unlike the "unbiased" interrupt time).
#include <windows.h>

#include "companion/platform/uptime/uptime.h"

namespace qv::platform {

base::Duration SinceBoot() { return std::chrono::milliseconds(::GetTickCount64()); }

}  // namespace qv::platform
