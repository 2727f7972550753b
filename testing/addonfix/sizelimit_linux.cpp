// The disk that fills up, on Linux: the process's file size limit.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "testing/addonfix/addonfix.h"

namespace qv::addonfix {

FileSizeLimit::FileSizeLimit() = default;

void FileSizeLimit::Start(uint64_t bytes) {
  if (started_) std::abort();
  // Ignored before the limit drops, so an oversized write fails with an error instead of killing
  // the process.
  handler_ = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  before_ = lim.rlim_cur;
  // Only the soft limit changes; the hard limit stays, which lets the destructor raise it again
  // without privileges.
  lim.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  started_ = true;
}

FileSizeLimit::~FileSizeLimit() {
  if (!started_) return;
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  // The limit goes back before the signal handler, the reverse of Start().
  lim.rlim_cur = before_;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::abort();
  std::signal(SIGXFSZ, handler_);
}

platform::FileSystem& FileSizeLimit::FS() { return platform::SystemFileSystem(); }

}  // namespace qv::addonfix
