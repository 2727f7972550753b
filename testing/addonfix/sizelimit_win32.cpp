// The disk that fills up, on Windows: the machine's file system with its
// writes stopped at the limit.
#include <cstdlib>

#include "testing/addonfix/addonfix.h"
#include "testing/fakefs/fakefs.h"

namespace qv::addonfix {

FileSizeLimit::FileSizeLimit()
    : fs_(std::make_unique<fakefs::SizeLimited>(platform::SystemFileSystem(), -1)) {}

void FileSizeLimit::Start(uint64_t bytes) {
  if (started_) std::abort();
  static_cast<fakefs::SizeLimited&>(*fs_).SetLimit(static_cast<int64_t>(bytes));
  started_ = true;
}

FileSizeLimit::~FileSizeLimit() = default;

platform::FileSystem& FileSizeLimit::FS() { return *fs_; }

}  // namespace qv::addonfix
