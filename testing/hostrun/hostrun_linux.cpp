// On Linux the host is this machine: programs are started directly.
#include <unistd.h>

#include "companion/platform/process/process.h"
#include "testing/hostrun/hostrun.h"

namespace qv::hostrun {

// Element 0 becomes the program and the rest its arguments, so an empty argv is refused before
// argv[0] and argv.begin() + 1 are formed.
base::Result<Result> Run(const std::vector<std::string>& argv, std::chrono::seconds) {
  if (argv.empty()) return base::Fail(base::Error::New("hostrun: no program"));
  auto ran = platform::RunForOutput(argv[0], {argv.begin() + 1, argv.end()});
  if (!ran) return base::Fail(ran.error());
  return Result{ran->ExitCode, ran->Output + ran->Errors};
}

bool UnderWine() { return false; }

std::string HostPath(const std::string& path) { return path; }

// X_OK asks about this process's own right to execute the path.
bool HostHas(const std::string& hostPath) { return ::access(hostPath.c_str(), X_OK) == 0; }

}  // namespace qv::hostrun
