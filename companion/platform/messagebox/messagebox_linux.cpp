// No message box on Linux: the caller's standard error and log say it.
#include "companion/platform/messagebox/messagebox.h"

namespace qv::platform {

bool ShowErrorBox(const std::string&, const std::string&) { return false; }

}  // namespace qv::platform
