// The temporary files and folders of the file system, on every platform:
// a random name tried until one is new.
#include "companion/platform/fileid/ops.h"

#include <string>

#include "companion/platform/fileid/internal/tempname.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

base::Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix,
                                  std::string_view suffix, unsigned mode) {
  base::Error last;
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = internal::TempPath(dir, prefix, suffix);
    auto f = CreateNew(path, mode);
    if (f) return TempFile{std::move(path), std::move(*f)};
    last = f.error();
    if (!IsExist(last)) break;
  }
  return base::Fail(last);
}

base::Result<std::string> MakeTempDir(const std::string& dir, std::string_view prefix,
                                      unsigned mode) {
  base::Error last;
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = internal::TempPath(dir, prefix);
    last = MakeDir(path, mode);
    if (!last) return path;
    if (!IsExist(last)) break;
  }
  return base::Fail(last);
}

}  // namespace qv::platform
