// The parts of FileSystem that are the same on every system.
#include "companion/platform/fileid/fileid.h"

#include "base/format.h"

namespace qv::platform {

const base::Error ErrEOF = base::Error::New("EOF");
const base::Error ErrNotRegular = base::Error::New("not a regular file");
const base::Error ErrTooLarge = base::Error::New("file too large");

base::Result<std::string> FileSystem::ReadFile(const std::string& path, int64_t max) {
  base::Result<std::unique_ptr<ReadableFile>> f = OpenRead(path);
  if (!f) return base::Fail(f.error());
  std::string out;
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    size_t at = out.size();
    out.resize(at + kChunk);
    ReadOutcome got = (*f)->ReadAt(out.data() + at, kChunk, static_cast<int64_t>(at));
    out.resize(at + got.N);
    if (static_cast<int64_t>(out.size()) > max) {
      return base::Fail(base::Errorf("read %s: %w", path, ErrTooLarge));
    }
    if (got.Err.Is(ErrEOF)) return out;
    if (got.Err) return base::Fail(got.Err);
  }
}

}  // namespace qv::platform
