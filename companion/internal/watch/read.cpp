// The watcher's stateless readers: a byte range of a log, and the backwards
// search for the last header line before an offset.
//
// A header line reads
//   7/28/2024 14:36:49.528  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,...\n
// and is found by its marker "  COMBAT_LOG_VERSION," (the two spaces between
// time stamp and event name, the name, a comma). The search walks back from
// `before` in windows of 1 MiB, at most 256 MiB. Each window is searched
// together with the carry: the start of the later window up to its first
// newline, which completes the line cut by the window boundary. The carry is
// kept only while it can still be part of a header line (kMaxHeaderLine):
// a longer fragment is no header, and dropping it keeps a file without line
// breaks from being rescanned ever longer, window after window. Without the
// carry, the line cut at the window's end has no newline in the buffer and
// is skipped, as it must be.
#include <algorithm>
#include <functional>

#include "base/format.h"
#include "companion/internal/watch/header_search.h"
#include "companion/internal/watch/watch.h"

namespace qv::watch {
namespace {

constexpr std::string_view kMarker = "  COMBAT_LOG_VERSION,";

// The start of the last occurrence of the marker in `hay`, or npos. Markers
// are rare, so a forward Boyer-Moore-Horspool search from hit to hit is one
// fast pass (it skips most of the marker's length at each mismatch).
size_t lastMarker(std::string_view hay) {
  static const std::boyer_moore_horspool_searcher search(kMarker.begin(), kMarker.end());
  size_t last = std::string_view::npos;
  const char* p = hay.data();
  const char* end = hay.data() + hay.size();
  for (;;) {
    const char* hit = std::search(p, end, search);
    if (hit == end) break;
    last = static_cast<size_t>(hit - hay.data());
    p = hit + 1;
  }
  return last;
}

}  // namespace

base::Result<std::string> ReadRange(const std::string& path, int64_t from, int64_t to,
                                    platform::FileSystem& fs) {
  if (to < from)
    return base::Fail(base::Errorf("read %s: range %d..%d runs backwards", path, from, to));
  if (from < 0) {
    return base::Fail(base::Errorf("read %s: range %d..%d starts before the file", path, from, to));
  }
  if (to - from > kMaxRange) {
    return base::Fail(base::Errorf("read %s: range %d..%d is longer than 1 GiB", path, from, to));
  }
  base::Result<std::unique_ptr<platform::ReadableFile>> f = fs.OpenRead(path);
  if (!f) return base::Fail(f.error());
  if (to == from) return std::string();
  // The buffer holds at most what the file has past `from`; a file that
  // grew since is read no further than `to` all the same.
  base::Result<platform::FileInfo> info = fs.Stat(path);
  if (!info) return base::Fail(info.error());
  int64_t have = std::clamp<int64_t>(info->Size - from, 0, to - from);
  std::string out(static_cast<size_t>(have), '\0');
  platform::ReadOutcome r;
  if (have > 0) r = (*f)->ReadAt(out.data(), out.size(), from);
  if (have < to - from || (r.Err && r.N < out.size())) {
    base::Error cause = r.Err ? r.Err : platform::ErrEOF;
    return base::Fail(base::Errorf("read %s at %d..%d: %w", path, from, to, cause));
  }
  return out;
}

base::Error ReadRangePieces(const std::string& path, int64_t from, int64_t to, size_t piece,
                            std::string* room, const std::function<void(std::string_view)>& each,
                            platform::FileSystem& fs) {
  if (to < from) return base::Errorf("read %s: range %d..%d runs backwards", path, from, to);
  if (from < 0) return base::Errorf("read %s: range %d..%d starts before the file", path, from, to);
  if (to - from > kMaxRange) {
    return base::Errorf("read %s: range %d..%d is longer than 1 GiB", path, from, to);
  }
  base::Result<std::unique_ptr<platform::ReadableFile>> f = fs.OpenRead(path);
  if (!f) return f.error();
  if (piece == 0) piece = 1 << 20;
  const int64_t most = static_cast<int64_t>(piece);
  const size_t want = static_cast<size_t>(std::min(to - from, most));
  // Neither cleared nor shrunk: every byte handed out was read first.
  if (room->size() < want) room->resize_and_overwrite(want, [](char*, size_t n) { return n; });
  for (int64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min(to - at, most));
    platform::ReadOutcome r = (*f)->ReadAt(room->data(), n, at);
    if (r.N < n) {
      base::Error cause = r.Err ? r.Err : platform::ErrEOF;
      return base::Errorf("read %s at %d..%d: %w", path, at, at + static_cast<int64_t>(n), cause);
    }
    each(std::string_view(room->data(), n));
    at += static_cast<int64_t>(n);
  }
  return {};
}

namespace internal {

bool lastHeaderLine(std::string_view buf, bool mayStartInside, std::string_view* line) {
  // Only an occurrence with a newline after it counts, so the search covers
  // the buffer up to its last newline: the unfinished last line is skipped.
  size_t lastNl = buf.rfind('\n');
  if (lastNl == std::string_view::npos) return false;
  size_t at = lastMarker(buf.substr(0, lastNl));
  if (at == std::string_view::npos) return false;
  size_t nl = buf.find('\n', at + kMarker.size());
  size_t prev = at == 0 ? std::string_view::npos : buf.rfind('\n', at - 1);
  size_t start;
  if (prev == std::string_view::npos) {
    if (mayStartInside) return false;  // cut by the window: carried on
    start = 0;
  } else {
    start = prev + 1;
  }
  *line = buf.substr(start, nl - start);
  return true;
}

base::Result<HeaderFound> lastHeaderBefore(const std::string& path, int64_t before,
                                           platform::FileSystem& fs, int64_t* largestBuffer) {
  base::Result<std::unique_ptr<platform::ReadableFile>> f = fs.OpenRead(path);
  if (!f) return base::Fail(f.error());
  int64_t lowest = std::max<int64_t>(0, before - kHeaderReach);
  std::string buf;  // the window's bytes followed by the carry
  std::string carry;
  int64_t end = before;
  if (largestBuffer) *largestBuffer = 0;
  while (end > lowest) {
    int64_t start = std::max(lowest, end - kHeaderWindow);
    buf.resize(static_cast<size_t>(end - start));
    platform::ReadOutcome r = (*f)->ReadAt(buf.data(), buf.size(), start);
    if (r.Err) {
      return base::Fail(base::Errorf("read %s at %d..%d: %w", path, start, end, r.Err));
    }
    buf.append(carry);
    if (largestBuffer)
      *largestBuffer = std::max<int64_t>(*largestBuffer, static_cast<int64_t>(buf.size()));
    std::string_view line;
    if (lastHeaderLine(buf, start > 0, &line)) return HeaderFound{std::string(line), true};
    size_t nl = buf.find('\n');
    size_t cut = nl == std::string::npos ? buf.size() : nl + 1;
    if (cut > static_cast<size_t>(kMaxHeaderLine) + 1) {  // the line and its newline
      carry.clear();
    } else {
      carry.assign(buf, 0, cut);
    }
    end = start;
  }
  return HeaderFound{};
}

}  // namespace internal

base::Result<HeaderFound> LastHeaderBefore(const std::string& path, int64_t before,
                                           platform::FileSystem& fs) {
  return internal::lastHeaderBefore(path, before, fs, nullptr);
}

}  // namespace qv::watch
