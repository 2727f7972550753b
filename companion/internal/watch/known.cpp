// The logs a watcher has been through, and where a log that becomes the
// followed one again is read from.
//
//   known:  identity, end (how far it was read), head (its first bytes)
//   read from:  the same file (by identity, its first bytes as known) -> end,
//                 or 0 when it shrank below
//               a copy (its first bytes equal a known head, at least end long)
//                 -> end
//               anything else -> 0
#include <algorithm>

#include "companion/internal/watch/watch.h"

namespace qv::watch {

void Watcher::remember(const platform::FileId& id, int64_t end, std::string head) {
  std::erase_if(known_, [&](const Known& k) { return k.id == id; });
  known_.push_back({.id = id, .end = end, .head = std::move(head)});
  if (known_.size() > kMostKnown) known_.erase(known_.begin());
}

int64_t Watcher::readFrom(const Chosen& chosen) {
  if (known_.empty()) return 0;
  const std::string first = readHead(chosen.path, chosen.info.Size);
  // Its first bytes begin with `head` (a head never seen matches anything).
  auto begins = [&](const std::string& head) {
    return first.size() >= head.size() && first.compare(0, head.size(), head) == 0;
  };
  for (auto k = known_.rbegin(); k != known_.rend(); ++k) {
    // The same identity with other first bytes is another file that was
    // handed a freed identity (a file system without birth times).
    if (k->id == chosen.info.ID && begins(k->head)) {
      return chosen.info.Size >= k->end ? k->end : 0;
    }
  }
  for (auto k = known_.rbegin(); k != known_.rend(); ++k) {
    if (!k->head.empty() && chosen.info.Size >= k->end && begins(k->head)) return k->end;
  }
  return 0;
}

// Whether the file begins with `head` and holds at least `end` bytes. An
// empty head (never seen) matches nothing.
bool Watcher::sameContent(const Chosen& chosen, const std::string& head, int64_t end) {
  if (head.empty() || chosen.info.Size < end) return false;
  if (chosen.info.Size < static_cast<int64_t>(head.size())) return false;
  return readHead(chosen.path, static_cast<int64_t>(head.size())) == head;
}

std::string Watcher::readHead(const std::string& path, int64_t size) {
  int64_t want = std::min(size, kHeadBytes);
  if (want <= 0) return {};
  base::Result<std::unique_ptr<platform::ReadableFile>> f = fs_->OpenRead(path);
  if (!f) return {};
  std::string out(static_cast<size_t>(want), '\0');
  platform::ReadOutcome r = (*f)->ReadAt(out.data(), out.size(), 0);
  out.resize(r.N);
  return out;
}

// Grows the followed file's head with the bytes of a chunk read at `at`.
void Watcher::keepHead(int64_t at, std::string_view chunk) {
  int64_t have = static_cast<int64_t>(head_.size());
  if (have >= kHeadBytes || at > have || at + static_cast<int64_t>(chunk.size()) <= have) return;
  chunk.remove_prefix(static_cast<size_t>(have - at));
  head_.append(chunk.substr(0, static_cast<size_t>(kHeadBytes - have)));
}

}  // namespace qv::watch
