// Starting the desktop's opener for a link, without a shell.
//
//   platform::Starter start = platform::StartProgram;      // or a fake in tests
//   base::Error err = start(platform::OpenerProgram(), platform::OpenerArgs(link));
//
// On Windows the opener is the system's rundll32.exe, by its full path in
// System32 (win32::SystemProgram), with "url.dll,FileProtocolHandler" and
// the link; on Linux "xdg-open" with the link. The program is started
// with its arguments as given (argv, never through a shell); on Linux it is
// waited for a moment, for a failure it reports at once, and then reaped in
// the background so nothing of it lingers. On Windows it is not waited for.
//
// May use: base, platform/win32.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::platform {

// Starts `program` (looked up on the PATH) with `args`. Errors: the
// program could not be started; on Linux also that it ended within
// kOpenerPatience with a failure status ("exec: \"xdg-open\": exited with
// status 3": the desktop found nothing to open the link with). A program
// still running then counts as started.
using Starter =
    std::function<base::Error(const std::string& program, const std::vector<std::string>& args)>;

base::Error StartProgram(const std::string& program, const std::vector<std::string>& args);

inline constexpr std::chrono::milliseconds kOpenerPatience{1500};

std::string OpenerProgram();
std::vector<std::string> OpenerArgs(const std::string& link);

}  // namespace qv::platform
