// The parts of FileSystem that are the same on every system.
#include "companion/platform/fileid/fileid.h"

#include <algorithm>

#include "base/format.h"

namespace qv::platform {

const base::Error ErrEOF = base::Error::New("EOF");
const base::Error ErrNotRegular = base::Error::New("not a regular file");
const base::Error ErrTooLarge = base::Error::New("file too large");

base::Result<std::string> FileSystem::ReadFile(const std::string& path, int64_t max) {
  base::Result<std::unique_ptr<ReadableFile>> f = OpenRead(path);
  if (!f) return base::Fail(f.error());
  constexpr size_t kChunk = 64 * 1024;
  // The size the file has now is only a hint (it may change while it is
  // read): the first read asks for one byte more than that, which finds
  // the end at once, and later reads double what was read so far.
  size_t want = kChunk;
  if (base::Result<FileInfo> info = Stat(path); info && info->Size >= 0 && info->Size < max) {
    want = static_cast<size_t>(info->Size) + 1;
  }
  std::string out;
  for (;;) {
    size_t at = out.size();
    // Not cleared first: the read fills it, and what it does not is cut off.
    out.resize_and_overwrite(at + want, [](char*, size_t n) { return n; });
    ReadOutcome got = (*f)->ReadAt(out.data() + at, want, static_cast<int64_t>(at));
    out.resize(at + got.N);
    if (static_cast<int64_t>(out.size()) > max) {
      return base::Fail(base::Errorf("read %s: %w", path, ErrTooLarge));
    }
    if (got.Err.Is(ErrEOF)) return out;
    if (got.Err) return base::Fail(got.Err);
    // Never more than one byte past `max`, which is enough to refuse it.
    want = std::min(std::max(kChunk, out.size()), static_cast<size_t>(max) + 1 - out.size());
  }
}

}  // namespace qv::platform
