// Runs a program of the machine the tests run on and waits for its end:
// a Linux program such as minisign or node, which the tests of the
// Windows build also call while they run under Wine.
//
//   auto r = hostrun::Run({"/usr/bin/minisign", "-V", "-P", key, "-m", hostrun::HostPath(file)});
//   ASSERT_TRUE(r) << r.error().Message();
//   EXPECT_EQ(r->ExitCode, 0) << r->Output;
//
// Under Wine a Linux program can be started, but Wine neither waits for it
// nor tells its exit status, and it splits the command line at blanks. So
// there the program runs inside a small shell script in a folder of its
// own, which writes the program's output and then its exit status to files
// that the caller waits for. On Linux the program is started directly. On a
// real Windows machine there is no such host: Run fails.
//
// Test support only, never linked into the program.
//
// May use: base, platform/fileid, platform/process, platform/win32, testkit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::hostrun {

struct Result {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error, in the order written
};

// Runs `argv` (argv[0] an absolute path, or a name the host's PATH finds)
// with no standard input and waits at most `limit` for its end. Errors: it
// could not be started, or it did not end within `limit` (it is then left
// running, and named in the error).
[[nodiscard]] base::Result<Result> Run(const std::vector<std::string>& argv,
                                       std::chrono::seconds limit = std::chrono::seconds(120));

// Whether this process runs under Wine.
bool UnderWine();

// The host's name of `path` (a path of this process): under Wine the Linux
// path behind a Windows path ("C:\\users\\..." becomes
// "/.../drive_c/users/..."), elsewhere `path` itself.
std::string HostPath(const std::string& path);

// Whether the host has an executable file at the absolute Linux path
// `hostPath`.
bool HostHas(const std::string& hostPath);

}  // namespace qv::hostrun
