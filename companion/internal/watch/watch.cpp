// The watcher's poll: choose the newest log, notice a changed file, read one
// chunk, and apply the two quiet rules.
//
//   poll(now):
//     choose the file          newest "WoWCombatLog*.txt" by modification time,
//                              ties to the greater name; but the followed
//                              file while it holds bytes not yet read, and
//                              then the log written next after it
//     changed?                 no file followed yet | another path |
//                              another file at the path (but a copy of it) |
//                              size < offset
//       yes: close the open report; remember how far the old file was read;
//            follow the file from 0, or from how far it was read before (a
//            log the watcher knows), or from its end at the very first poll
//     read ≤ ReadChunk bytes   → [close if quiet > NewReportIdle] [open] data
//     else quiet ≥ CompleteIdle → close
#include "companion/internal/watch/watch.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::watch {
namespace {

constexpr std::string_view kPrefix = "WoWCombatLog";
constexpr std::string_view kSuffix = ".txt";

// The pattern "WoWCombatLog*.txt": `*` stands for any run of characters.
bool matchesLogName(std::string_view name) {
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

}  // namespace

Watcher::Watcher(Options o, platform::FileSystem& fs) : o_(std::move(o)), fs_(&fs) {}

base::Error Watcher::Resume(const std::string& path, int64_t offset, base::Time lastAppend,
                            int64_t seenUpTo) {
  if (offset < 0) return base::Errorf("resume %s: the saved offset %d is negative", path, offset);
  base::Result<platform::FileInfo> info = fs_->Stat(path);
  if (!info) return base::Errorf("resume %s: %w", path, info.error());
  if (info->Size < offset) {
    return base::Errorf("resume %s: the file is %d bytes, shorter than the saved offset %d", path,
                        info->Size, offset);
  }
  started_ = true;
  path_ = path;
  info_ = *info;
  haveInfo_ = true;
  offset_ = offset;
  open_ = true;
  lastAppend_ = lastAppend;
  seenUpTo_ = seenUpTo;
  return {};
}

// The matching entries of the folder that are files, in ascending byte
// order of their paths. A folder that cannot be listed holds none.
std::vector<Watcher::Chosen> Watcher::logs() {
  std::vector<Chosen> out;
  base::Result<std::vector<std::string>> names = fs_->ListDir(o_.Dir);
  if (!names) return out;
  std::vector<std::string> paths;
  for (const std::string& name : *names) {
    if (matchesLogName(name)) paths.push_back(platform::JoinPath(o_.Dir, name));
  }
  std::sort(paths.begin(), paths.end());
  for (std::string& path : paths) {
    base::Result<platform::FileInfo> info = fs_->Stat(path);
    if (!info || info->IsDir) continue;
    out.push_back({std::move(path), *info});
  }
  return out;
}

// Keeps the entry with the latest modification time; the later entry in
// path order wins a tie.
bool Watcher::active(Chosen* out) {
  bool found = false;
  for (Chosen& c : logs()) {
    if (found && c.info.ModTime.Before(out->info.ModTime)) continue;
    *out = std::move(c);
    found = true;
  }
  return found;
}

// The log that comes after one last written at `after`: of the logs
// written later, the one written first (the earlier entry in path order on
// a tie), skipping `skip`.
bool Watcher::nextAfter(base::Time after, const std::string& skip, Chosen* out) {
  bool found = false;
  for (Chosen& c : logs()) {
    if (!c.info.ModTime.After(after) || platform::SamePath(c.path, skip)) continue;
    if (found && !c.info.ModTime.Before(out->info.ModTime)) continue;
    *out = std::move(c);
    found = true;
  }
  return found;
}

// At the first poll: the other logs in the folder are remembered at their
// lengths, so that none of them is read from its start later. After a
// Resume only those written neither after the resumed report's last data
// nor after its log: a log written while the program was away is new, and
// so is one the game began while the resumed log was still being caught
// up with.
void Watcher::rememberFolder(const std::string& newest, bool resumed) {
  if (haveInfo_ && head_.empty()) head_ = readHead(path_, info_.Size);
  base::Result<std::vector<std::string>> names = fs_->ListDir(o_.Dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!matchesLogName(name)) continue;
    std::string path = platform::JoinPath(o_.Dir, name);
    if (platform::SamePath(path, newest) || (haveInfo_ && platform::SamePath(path, path_)))
      continue;
    base::Result<platform::FileInfo> info = fs_->Stat(path);
    if (!info || info->IsDir) continue;
    if (resumed &&
        (info->ModTime.After(lastAppend_) || (haveInfo_ && info->ModTime.After(info_.ModTime)))) {
      continue;
    }
    remember(info->ID, info->Size, readHead(path, info->Size));
  }
}

Event Watcher::event(Kind kind, base::Time now) const {
  Event e;
  e.Kind = kind;
  e.Path = path_;
  e.Offset = offset_;
  e.At = now;
  return e;
}

Polled Watcher::Poll(base::Time now) {
  Polled p;
  Chosen chosen;
  bool have = active(&chosen);
  // The followed log is read to its end before another one is followed:
  // the game writes one log at a time, so a newer log means the older one
  // no longer grows, and what it holds past what was read (a backlog, or
  // what a resumed report reads again) belongs to its report.
  // Once it is read to its end, the log begun after it comes next, up to
  // the newest: with several newer logs, none is passed over.
  if (haveInfo_ && (!have || !platform::SamePath(chosen.path, path_) ||
                    !platform::SameFile(chosen.info, info_))) {
    base::Result<platform::FileInfo> info = fs_->Stat(path_);
    if (info && !info->IsDir && platform::SameFile(*info, info_)) {
      Chosen next;
      if (info->Size > offset_) {
        chosen = {path_, *info};
        have = true;
      } else if (have && nextAfter(info->ModTime, path_, &next)) {
        chosen = std::move(next);
      }
    }
  }
  bool wasStarted = started_;
  started_ = true;
  if (!polled_) {
    polled_ = true;
    rememberFolder(have ? chosen.path : std::string(), wasStarted);
  }

  if (have) {
    bool samePath = platform::SamePath(chosen.path, path_);
    bool changed = !haveInfo_ || !samePath || !platform::SameFile(chosen.info, info_) ||
                   chosen.info.Size < offset_;
    // A copy of the followed log put in its place is still that log.
    if (changed && haveInfo_ && samePath && chosen.info.Size >= offset_ &&
        sameContent(chosen, head_, offset_)) {
      changed = false;
    }
    if (changed) {
      if (open_) {
        p.Events.push_back(event(KindClose, now));
        open_ = false;
      }
      if (haveInfo_) remember(info_.ID, offset_, std::move(head_));
      path_ = chosen.path;
      info_ = chosen.info;
      haveInfo_ = true;
      seenUpTo_ = 0;
      offset_ = wasStarted ? readFrom(chosen) : chosen.info.Size;
      head_ = readHead(path_, chosen.info.Size);
    } else {
      info_ = chosen.info;
    }

    if (offset_ < chosen.info.Size) {
      std::string chunk;
      if (base::Error err = read(chosen.info.Size, &chunk)) {
        p.Err = err;
        return p;
      }
      if (!chunk.empty()) {
        bool seen = offset_ < seenUpTo_;
        if (open_ && !seen && now.Sub(lastAppend_) > o_.NewReportIdle) {
          p.Events.push_back(event(KindClose, now));
          open_ = false;
        }
        if (!open_) {
          p.Events.push_back(event(KindOpen, now));
          open_ = true;
        }
        Event data = event(KindData, now);
        keepHead(offset_, chunk);
        offset_ += static_cast<int64_t>(chunk.size());
        data.Data = std::move(chunk);
        p.Events.push_back(std::move(data));
        if (!seen) lastAppend_ = now;
        return p;
      }
    }
  }

  if (open_ && now.Sub(lastAppend_) >= o_.CompleteIdle) {
    open_ = false;
    p.Events.push_back(event(KindClose, now));
  }
  return p;
}

// Reads min(ReadChunk, size − offset) bytes at the offset. A file that is
// gone gives no bytes; a short read (the file got shorter meanwhile) gives
// what it got.
base::Error Watcher::read(int64_t size, std::string* out) {
  base::Result<std::unique_ptr<platform::ReadableFile>> f = fs_->OpenRead(path_);
  if (!f) {
    if (platform::IsNotExist(f.error())) return {};
    return base::Errorf("open %s: %w", path_, f.error());
  }
  int64_t want = std::min(o_.ReadChunk, size - offset_);
  if (offset_ < seenUpTo_) want = std::min(want, seenUpTo_ - offset_);
  if (want <= 0) return {};
  // Not cleared first: the read fills it, and what it does not is cut off.
  out->resize_and_overwrite(static_cast<size_t>(want), [](char*, size_t n) { return n; });
  platform::ReadOutcome r = (*f)->ReadAt(out->data(), out->size(), offset_);
  if (r.Err && r.N == 0) {
    out->clear();
    return base::Errorf("read %s at %d: %w", path_, offset_, r.Err);
  }
  out->resize(r.N);
  return {};
}

}  // namespace qv::watch
