// The in-memory file system: one map from path to file or folder node,
// behind one lock.
#include "testing/fakefs/fakefs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/format.h"
#include "companion/platform/fileid/pathname.h"

namespace qv::fakefs {
namespace {

// The map's key of a path: on Windows "\\" and "/" separate alike, as they
// do there, so every path is kept with "/".
std::string key(const std::string& path) {
#ifdef _WIN32
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
#else
  return path;
#endif
}

// The folder of a key; "" for a relative name, which lies in the working
// folder (there always).
std::string parentOf(const std::string& path) {
  // The POSIX style is fixed here because keys are kept with "/" on Windows too.
  return platform::ParentDir(path, platform::PathStyle::kPosix);
}

}  // namespace

base::Error NoSpace(const std::string& path) { return platform::PathError("write", path, ENOSPC); }

// A read handle that holds the path, not the node: ReadAt looks the path up again under the lock,
// so it sees appends made since the open, and the new content after a Recreate. It points back to
// the file system without owning it, so the file system must outlive it.
class FakeFileSystem::Handle : public platform::ReadableFile {
 public:
  Handle(FakeFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  platform::ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    std::lock_guard lock(fs_->mu_);
    platform::ReadOutcome out;
    // An injected failure returns before anything is copied, so it adds nothing to bytesRead_.
    if (base::Error err = failure(fs_->failRead_, path_)) {
      out.Err = err;
      return out;
    }
    auto it = fs_->nodes_.find(path_);
    // A file deleted while open reads as empty here; enough for tests.
    const std::string empty;
    // Both branches are lvalues, so this binds without copying the content. The reference into the
    // map may be used just while mu_ is held.
    const std::string& data = it == fs_->nodes_.end() ? empty : it->second.data;
    int64_t size = static_cast<int64_t>(data.size());
    // A negative offset, or one at or past the end, copies nothing and leaves N at 0.
    if (offset >= 0 && offset < size) {
      // Cuts the read at the end of the data: with 6 bytes held, n = 4 at offset 4 gives min(4, 2)
      // = 2 bytes.
      out.N = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size - offset));
      std::memcpy(buf, data.data() + offset, out.N);
    }
    fs_->bytesRead_ += static_cast<int64_t>(out.N);
    // A short read carries its bytes and ErrEOF together. A read that ends exactly at the last
    // byte has no error; the next one gives N = 0 with ErrEOF.
    if (out.N < n) out.Err = platform::ErrEOF;
    return out;
  }

 private:
  FakeFileSystem* fs_;
  std::string path_;
};

// Like Handle, keeps a path and a borrowed file system. Append and Sync must run without mu_,
// since appendTo and syncOf take it themselves.
class FakeFileSystem::Appender : public platform::AppendFile {
 public:
  Appender(FakeFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  base::Error Append(std::string_view data) override { return fs_->appendTo(path_, data); }

  base::Error Sync() override { return fs_->syncOf(path_); }

  base::Result<int64_t> Size() override {
    std::lock_guard lock(fs_->mu_);
    auto it = fs_->nodes_.find(path_);
    return it == fs_->nodes_.end() ? 0 : static_cast<int64_t>(it->second.data.size());
  }

 private:
  FakeFileSystem* fs_;
  std::string path_;
};

class FakeFileSystem::Writer : public platform::WritableFile {
 public:
  Writer(FakeFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  base::Error Write(std::string_view data) override { return fs_->appendTo(path_, data); }

  base::Error Sync() override { return fs_->syncOf(path_); }

  base::Error SetMode(unsigned mode) override {
    std::lock_guard lock(fs_->mu_);
    // Goes past count(), so a mode change cannot be failed by FailNth or FailAll.
    fs_->fileNode(path_).mode = static_cast<int>(mode);
    return {};
  }

  // Nothing is buffered, as each Write goes straight into the map, so closing has no work left and
  // cannot fail.
  base::Error Close() override { return {}; }

 private:
  FakeFileSystem* fs_;
  std::string path_;
};

// Shared by Appender and Writer. The inner block ends the lock before done(), which locks mu_
// again; std::mutex is not recursive, so calling done() inside the block would deadlock.
base::Error FakeFileSystem::appendTo(const std::string& path, std::string_view data) {
  {
    std::lock_guard lock(mu_);
    // Counted before the capacity test, so a write refused for space still uses up a call number.
    if (base::Error err = count(Op::kWrite)) return err;
    // All or nothing: with a capacity of 10 and 7 bytes used, 3 more bytes fit, while 4 fail and
    // none of them are stored.
    if (capacity_ >= 0 && used() + static_cast<int64_t>(data.size()) > capacity_) {
      return NoSpace(path);
    }
    fileNode(path).data.append(data);
  }
  done(Op::kWrite, path);
  return {};
}

// The data is in the map already, so a sync just counts the call, gives its injected failure and
// reports success to the hook.
base::Error FakeFileSystem::syncOf(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (base::Error err = count(Op::kSync)) return err;
  }
  done(Op::kSync, path);
  return {};
}

// Call under mu_. Both counters move on each call, so two files differ in index and birth unless
// ReuseId makes them alike. The first identity has index 100 and birth 1'000'000'000.
platform::FileId FakeFileSystem::freshId() {
  return platform::FileId{1, nextIndex_++, nextBirth_++};
}

// An entry holding an empty error acts like no entry, which is how passing an empty error to
// FailStat, FailOpen or FailRead clears a failure.
base::Error FakeFileSystem::failure(const std::map<std::string, base::Error>& m,
                                    const std::string& path) {
  auto it = m.find(path);
  return it == m.end() ? base::Error() : it->second;
}

base::Error FakeFileSystem::count(Op op) {
  // Numbers start at 1 and grow even when the call then fails, so the keys in failAt_ are absolute
  // call numbers.
  int64_t n = ++counts_[op];
  auto it = failAt_.find({op, n});
  // A failure set for this very call wins over FailAll and is used up by it.
  if (it != failAt_.end()) {
    base::Error err = it->second;
    failAt_.erase(it);
    return err;
  }
  auto all = failAll_.find(op);
  if (all != failAll_.end()) return all->second;
  return {};
}

bool FakeFileSystem::dirExists(const std::string& dir) const {
  // The root and the working folder need no node.
  if (dir == "/" || dir == "." || dir.empty()) return true;
  auto it = nodes_.find(dir);
  // A node at the exact path decides alone: a plain file is not a folder.
  if (it != nodes_.end()) return it->second.dir;
  std::string prefix = dir + "/";
  // Keys are sorted, so those under the folder stand together and lower_bound finds the first. The
  // "/" in the prefix keeps "/logs2/x" from proving that "/logs" exists. A folder without a node
  // of its own is gone once its last entry is.
  auto next = nodes_.lower_bound(prefix);
  return next != nodes_.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// Summed afresh on each call, so removing or replacing content needs no bookkeeping. Folders made
// by MakeDirs hold no data and add nothing.
int64_t FakeFileSystem::used() const {
  int64_t n = 0;
  for (const auto& [path, node] : nodes_) n += static_cast<int64_t>(node.data.size());
  return n;
}

// Copies the hook under the lock and calls it after release, so the hook may call back into this
// file system or replace itself through OnDone.
void FakeFileSystem::done(Op op, const std::string& path) {
  std::function<void(Op, const std::string&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = onDone_;
  }
  if (fn) fn(op, path);
}

// A new node gets a fresh identity and mode 0644; an existing one comes back as it is, identity
// included. The reference stays valid while other keys come and go, as std::map does not move its
// nodes.
FakeFileSystem::Node& FakeFileSystem::fileNode(const std::string& path) {
  auto [it, created] = nodes_.try_emplace(path);
  if (created) it->second.id = freshId();
  return it->second;
}

// Test setup, as are Append and Recreate: it goes past call counts, injected failures, the
// capacity and the hook, and needs no parent folder.
void FakeFileSystem::Write(const std::string& pathIn, std::string data, base::Time mod) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  Node& n = fileNode(path);
  n.data = std::move(data);
  n.mod = mod;
}

void FakeFileSystem::Append(const std::string& pathIn, std::string_view data, base::Time mod) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  Node& n = fileNode(path);
  n.data.append(data);
  n.mod = mod;
}

void FakeFileSystem::Recreate(const std::string& pathIn, std::string data, base::Time mod) {
  const std::string path = key(pathIn);
  {
    std::lock_guard lock(mu_);
    // Erasing drops the old identity, mode and special mark, so Write then builds a node from
    // defaults. The block ends first because Write takes mu_ itself.
    nodes_.erase(path);
  }
  Write(path, std::move(data), mod);
}

void FakeFileSystem::MakeDir(const std::string& pathIn, base::Time mod) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  Node& n = nodes_[path];
  n.dir = true;
  n.mod = mod;
  n.mode = 0700;
  // A new identity is given even when the folder existed already.
  n.id = freshId();
}

// Both files must be in the map at the time of the call: a missing `path` throws
// std::out_of_range, a missing `from` changes nothing.
void FakeFileSystem::ReuseId(const std::string& pathIn, const std::string& fromIn, bool sameBirth) {
  const std::string path = key(pathIn);
  const std::string from = key(fromIn);
  std::lock_guard lock(mu_);
  Node& n = nodes_.at(path);
  if (!nodes_.count(from)) return;
  // With `from` at index 100 and birth 1'000'000'000, and `path` at 101 and 1'000'000'001, `path`
  // ends with index 100 and birth 1'000'000'001. With sameBirth the two identities are equal.
  n.id.Index = nodes_.at(from).id.Index;
  if (sameBirth) n.id = nodes_.at(from).id;
}

void FakeFileSystem::MakeSpecial(const std::string& pathIn) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  fileNode(path).special = true;
}

std::string FakeFileSystem::Read(const std::string& pathIn) const {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? "" : it->second.data;
}

bool FakeFileSystem::Exists(const std::string& pathIn) const {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  // The second test covers folders that exist just through the files in them.
  return nodes_.count(path) != 0 || dirExists(path);
}

int FakeFileSystem::Mode(const std::string& pathIn) const {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  // 0 stands for "no node", which includes a folder that exists only through its files.
  return it == nodes_.end() ? 0 : it->second.mode;
}

void FakeFileSystem::SetMode(const std::string& pathIn, int mode) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  // The path must have a node; at() throws std::out_of_range otherwise.
  nodes_.at(path).mode = mode;
}

void FakeFileSystem::FailStat(const std::string& pathIn, base::Error err) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  failStat_[path] = err;
}

void FakeFileSystem::FailOpen(const std::string& pathIn, base::Error err) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  failOpen_[path] = err;
}

void FakeFileSystem::FailRead(const std::string& pathIn, base::Error err) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  failRead_[path] = err;
}

void FakeFileSystem::FailNth(Op op, int n, base::Error err) {
  std::lock_guard lock(mu_);
  // Turns "the nth from now" into an absolute call number: after 3 renames, n = 2 is stored as
  // call 5, so call 4 passes and call 5 fails. An n below 1 names a call already past and never
  // fires.
  failAt_.emplace(std::pair{op, counts_[op] + n}, std::move(err));
}

void FakeFileSystem::FailAll(Op op, base::Error err) {
  std::lock_guard lock(mu_);
  if (err) {
    failAll_[op] = std::move(err);
  } else {
    failAll_.erase(op);
  }
}

int64_t FakeFileSystem::Count(Op op) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

void FakeFileSystem::SetCapacity(int64_t bytes) {
  std::lock_guard lock(mu_);
  // Lowering the limit below what is stored removes nothing; later counted writes are what fail.
  capacity_ = bytes;
}

void FakeFileSystem::OnDone(std::function<void(Op, const std::string&)> fn) {
  std::lock_guard lock(mu_);
  onDone_ = std::move(fn);
}

int64_t FakeFileSystem::bytesRead() const {
  std::lock_guard lock(mu_);
  return bytesRead_;
}

base::Result<std::vector<std::string>> FakeFileSystem::ListDir(const std::string& dirIn) {
  const std::string dir = key(dirIn);
  std::lock_guard lock(mu_);
  if (!dirExists(dir)) return base::Fail(platform::PathError("open", dir, ENOENT));
  // A set, because files in one subfolder repeat its name. It also gives the result sorted.
  std::set<std::string> names;
  // The root already ends in "/"; adding another would match nothing.
  std::string prefix = dir == "/" ? "/" : dir + "/";
  for (auto it = nodes_.lower_bound(prefix);
       it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string rest = it->first.substr(prefix.size());
    // A node for the listed folder itself, such as "/", is not an entry of it.
    if (rest.empty()) continue;
    // Keeps the first path part: "/logs/a.txt", "/logs/old/b" and "/logs/old/c" list as "a.txt"
    // and "old". Without a "/" find gives npos and the whole rest is taken.
    names.insert(rest.substr(0, rest.find('/')));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

base::Result<platform::FileInfo> FakeFileSystem::Stat(const std::string& pathIn) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  if (base::Error err = failure(failStat_, path)) return base::Fail(err);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    // A folder with no node has no time or identity to report, so just IsDir is set.
    if (dirExists(path)) {
      platform::FileInfo info;
      info.IsDir = true;
      return info;
    }
    return base::Fail(platform::PathError("stat", path, ENOENT));
  }
  platform::FileInfo info;
  info.Size = static_cast<int64_t>(it->second.data.size());
  info.ModTime = it->second.mod;
  info.IsDir = it->second.dir;
  // A special file is thus neither a folder nor regular.
  info.IsRegular = !it->second.dir && !it->second.special;
  info.ID = it->second.id;
  return info;
}

base::Result<std::unique_ptr<platform::ReadableFile>> FakeFileSystem::OpenRead(
    const std::string& pathIn) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  // Counted ahead of the path checks, so opening a missing file also uses up a call number.
  if (base::Error err = count(Op::kOpen)) return base::Fail(err);
  if (base::Error err = failure(failOpen_, path)) return base::Fail(err);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    // A folder that has a node is caught below with ErrNotRegular; one that exists through its
    // files alone ends here with EISDIR.
    return base::Fail(platform::PathError("open", path, dirExists(path) ? EISDIR : ENOENT));
  }
  if (it->second.dir || it->second.special) {
    return base::Fail(base::Errorf("open %s: %w", path, platform::ErrNotRegular));
  }
  return std::unique_ptr<platform::ReadableFile>(new Handle(this, path));
}

// Plays the steps write, sync and rename in that order under one lock, with every check before the
// first change, so a failure at any step leaves the target as it was. A failed step also keeps the
// later ones from being counted.
base::Error FakeFileSystem::WriteAtomic(const std::string& targetIn, std::string_view data,
                                        platform::AtomicOptions o) {
  const std::string target = key(targetIn);
  {
    std::lock_guard lock(mu_);
    // This name appears in error messages alone; no node is ever made for it.
    std::string tmp =
        platform::JoinPath(parentOf(target), std::string(o.Prefix) + "1" + std::string(o.Suffix),
                           platform::PathStyle::kPosix);
    // Comes before count(), so a missing folder uses up no call number.
    if (!dirExists(parentOf(target))) return platform::PathError("open", tmp, ENOENT);
    if (base::Error err = count(Op::kWrite)) return err;
    // The temporary file is whole before the old one goes.
    if (capacity_ >= 0 && used() + static_cast<int64_t>(data.size()) > capacity_) {
      return NoSpace(tmp);
    }
    if (base::Error err = count(Op::kSync)) return err;
    if (base::Error err = count(Op::kRename)) return err;
    auto it = nodes_.find(target);
    if (it != nodes_.end() && it->second.dir) {
      return platform::PathError("rename", tmp + " " + target, EISDIR);
    }
    // Erasing first makes fileNode create a new node, so the target changes identity as it does
    // when another file is renamed over it.
    nodes_.erase(target);
    Node& n = fileNode(target);
    n.data = std::string(data);
    n.mode = 0600;
  }
  done(Op::kWrite, target);
  return {};
}

base::Error FakeFileSystem::MakeDirs(const std::string& pathIn) {
  const std::string path = key(pathIn);
  // MakeDirsMode does the counting and reporting, so the call counts once.
  return MakeDirsMode(path, 0700);
}

base::Error FakeFileSystem::MakeDirsMode(const std::string& pathIn, unsigned mode) {
  const std::string path = key(pathIn);
  {
    std::lock_guard lock(mu_);
    if (base::Error err = count(Op::kMakeDir)) return err;
    // Trailing slashes are cut, since "/a/b/" would otherwise become a key apart from "/a/b".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::vector<std::string> chain;
    // Climbs from the deepest folder: "/a/b/c" gives "/a/b/c", "/a/b", "/a". The loop below walks
    // this backwards, so parents come first.
    for (std::string at = p; at != "/" && at != "." && !at.empty(); at = parentOf(at)) {
      chain.push_back(at);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto found = nodes_.find(*it);
      if (found != nodes_.end()) {
        // Folders already made higher up by this call stay.
        if (!found->second.dir) return platform::PathError("mkdir", *it, ENOTDIR);
        // A folder with a node keeps its mode and identity; one that existed through its files
        // alone gets a node below.
        continue;
      }
      Node& n = nodes_[*it];
      n.dir = true;
      n.mode = static_cast<int>(mode);
      n.id = freshId();
    }
  }
  done(Op::kMakeDir, path);
  return {};
}

base::Error FakeFileSystem::Remove(const std::string& pathIn) {
  const std::string path = key(pathIn);
  {
    std::lock_guard lock(mu_);
    if (base::Error err = count(Op::kRemove)) return err;
    auto it = nodes_.find(path);
    if (it != nodes_.end() && it->second.dir) {
      return platform::PathError("remove", path, EISDIR);
    }
    // Removing a missing file succeeds, and done() reports it like any other removal.
    if (it != nodes_.end()) nodes_.erase(it);
  }
  done(Op::kRemove, path);
  return {};
}

base::Error FakeFileSystem::Rename(const std::string& fromIn, const std::string& toIn) {
  const std::string from = key(fromIn);
  const std::string to = key(toIn);
  {
    std::lock_guard lock(mu_);
    if (base::Error err = count(Op::kRename)) return err;
    auto it = nodes_.find(from);
    if (it == nodes_.end()) return platform::PathError("rename", from, ENOENT);
    // Tested while `from` is still in the map: when it is the sole file of a folder without a
    // node, that folder would seem missing after the erase.
    if (!dirExists(parentOf(to))) return platform::PathError("rename", from, ENOENT);
    // The node moves whole, so identity, mode and time go with it, and a file at `to` is replaced.
    // Taking it out before inserting also makes a rename onto itself work.
    Node n = std::move(it->second);
    nodes_.erase(it);
    nodes_[to] = std::move(n);
  }
  done(Op::kRename, to);
  return {};
}

base::Result<std::unique_ptr<platform::AppendFile>> FakeFileSystem::OpenAppend(
    const std::string& pathIn) {
  const std::string path = key(pathIn);
  {
    std::lock_guard lock(mu_);
    if (base::Error err = count(Op::kOpen)) return base::Fail(err);
    if (base::Error err = failure(failOpen_, path)) return base::Fail(err);
    if (!dirExists(parentOf(path))) return base::Fail(platform::PathError("open", path, ENOENT));
    // Creates the file when missing; existing content and identity are kept.
    Node& n = fileNode(path);
    if (n.dir || n.special) {
      return base::Fail(base::Errorf("open %s: %w", path, platform::ErrNotRegular));
    }
    // Set on each open, so an existing file becomes owner-only too.
    n.mode = 0600;
  }
  return std::unique_ptr<platform::AppendFile>(new Appender(this, path));
}

base::Result<std::unique_ptr<platform::WritableFile>> FakeFileSystem::CreateNew(
    const std::string& pathIn, unsigned mode) {
  const std::string path = key(pathIn);
  std::lock_guard lock(mu_);
  if (base::Error err = count(Op::kOpen)) return base::Fail(err);
  if (base::Error err = failure(failOpen_, path)) return base::Fail(err);
  if (!dirExists(parentOf(path))) return base::Fail(platform::PathError("open", path, ENOENT));
  // Exclusive creation: a file or a folder of either sort at the path refuses the call.
  if (nodes_.count(path) != 0 || dirExists(path)) {
    return base::Fail(platform::PathError("open", path, EEXIST));
  }
  // The empty file is visible from here on, before the first Write.
  fileNode(path).mode = static_cast<int>(mode);
  return std::unique_ptr<platform::WritableFile>(new Writer(this, path));
}

// Overwrites in place, so unlike WriteAtomic an existing file keeps its identity. The checks still
// precede the change, and a failed call alters nothing.
base::Error FakeFileSystem::WriteFileMode(const std::string& pathIn, std::string_view data,
                                          unsigned mode) {
  const std::string path = key(pathIn);
  {
    std::lock_guard lock(mu_);
    // Honours FailOpen, yet counts no kOpen; the path checks precede the first count(), so a
    // refused path uses up no number.
    if (base::Error err = failure(failOpen_, path)) return err;
    if (!dirExists(parentOf(path))) return platform::PathError("open", path, ENOENT);
    auto it = nodes_.find(path);
    if ((it != nodes_.end() && (it->second.dir || it->second.special)) ||
        (it == nodes_.end() && dirExists(path))) {
      return base::Errorf("open %s: %w", path, platform::ErrNotRegular);
    }
    if (base::Error err = count(Op::kWrite)) return err;
    int64_t old = it == nodes_.end() ? 0 : static_cast<int64_t>(it->second.data.size());
    // The old content is given back first: with a capacity of 10 and an old file of 6 bytes as the
    // sole content, 5 new bytes fit, since 6 - 6 + 5 = 5.
    if (capacity_ >= 0 && used() - old + static_cast<int64_t>(data.size()) > capacity_) {
      return NoSpace(path);
    }
    if (base::Error err = count(Op::kSync)) return err;
    Node& n = fileNode(path);
    n.data = std::string(data);
    n.mode = static_cast<int>(mode);
  }
  done(Op::kWrite, path);
  return {};
}

}  // namespace qv::fakefs

namespace qv::fakefs {

base::Result<std::vector<std::string>> Observed::ListDir(const std::string& dir) {
  return inner_.ListDir(dir);
}

base::Result<platform::FileInfo> Observed::Stat(const std::string& path) {
  return inner_.Stat(path);
}

base::Result<std::unique_ptr<platform::ReadableFile>> Observed::OpenRead(const std::string& path) {
  auto f = inner_.OpenRead(path);
  // Runs before the caller gets the file. The hook must not be empty, as calling an empty
  // std::function throws.
  if (f) after_(Op::kOpen, path);
  return f;
}

base::Error Observed::WriteAtomic(const std::string& target, std::string_view data,
                                  platform::AtomicOptions o) {
  base::Error err = inner_.WriteAtomic(target, data, o);
  // One report for the whole replacement; the sync and rename inside it are not told apart here.
  if (!err) after_(Op::kWrite, target);
  return err;
}

base::Error Observed::MakeDirs(const std::string& path) {
  base::Error err = inner_.MakeDirs(path);
  if (!err) after_(Op::kMakeDir, path);
  return err;
}

base::Error Observed::Remove(const std::string& path) {
  base::Error err = inner_.Remove(path);
  if (!err) after_(Op::kRemove, path);
  return err;
}

base::Error Observed::Rename(const std::string& from, const std::string& to) {
  base::Error err = inner_.Rename(from, to);
  // Reports the new path, as FakeFileSystem::Rename does.
  if (!err) after_(Op::kRename, to);
  return err;
}

base::Result<std::unique_ptr<platform::AppendFile>> Observed::OpenAppend(const std::string& path) {
  auto f = inner_.OpenAppend(path);
  if (f) after_(Op::kOpen, path);
  return f;
}

base::Result<std::unique_ptr<platform::WritableFile>> Observed::CreateNew(const std::string& path,
                                                                          unsigned mode) {
  auto f = inner_.CreateNew(path, mode);
  if (f) after_(Op::kOpen, path);
  return f;
}

base::Error Observed::WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  base::Error err = inner_.WriteFileMode(path, data, mode);
  if (!err) after_(Op::kWrite, path);
  return err;
}

base::Error Observed::MakeDirsMode(const std::string& path, unsigned mode) {
  base::Error err = inner_.MakeDirsMode(path, mode);
  if (!err) after_(Op::kMakeDir, path);
  return err;
}

}  // namespace qv::fakefs

namespace qv::fakefs {

// A file made through SizeLimited: its writes stop at the limit.
class SizeLimited::File : public platform::WritableFile {
 public:
  File(SizeLimited* fs, std::unique_ptr<platform::WritableFile> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}

  base::Error Write(std::string_view data) override {
    // Read afresh on each Write, so SetLimit also affects files already open, and read once so
    // that the whole call uses one value.
    int64_t limit = fs_->bytes_;
    size_t fits = data.size();
    if (limit >= 0) {
      // With a limit of 10, 8 bytes written and 5 more to write, 2 fit. If the limit was lowered
      // to 5 meanwhile, 5 - 8 = -3 is clamped to 0.
      fits = static_cast<size_t>(
          std::clamp<int64_t>(limit - written_, 0, static_cast<int64_t>(data.size())));
    }
    if (fits > 0) {
      if (base::Error err = inner_->Write(data.substr(0, fits))) return err;
      // Grows after the inner write succeeded, so a failed one takes nothing from the allowance.
      written_ += static_cast<int64_t>(fits);
    }
    if (fits < data.size()) return NoSpace(path_);
    return {};
  }
  base::Error Sync() override { return inner_->Sync(); }
  base::Error SetMode(unsigned mode) override { return inner_->SetMode(mode); }
  base::Error Close() override { return inner_->Close(); }

 private:
  SizeLimited* fs_;
  std::unique_ptr<platform::WritableFile> inner_;
  std::string path_;
  // Bytes accepted through this handle. The limit is per file, not for all files together.
  int64_t written_ = 0;
};

base::Result<std::unique_ptr<platform::WritableFile>> SizeLimited::CreateNew(
    const std::string& path, unsigned mode) {
  // The qualified call reaches the inner file system; a plain CreateNew would call this override
  // again.
  auto f = Observed::CreateNew(path, mode);
  if (!f) return f;
  return std::unique_ptr<platform::WritableFile>(new File(this, std::move(*f), path));
}

base::Error SizeLimited::WriteFileMode(const std::string& path, std::string_view data,
                                       unsigned mode) {
  int64_t limit = bytes_;
  // The negative case must be tested first, as the cast to size_t below needs a limit of 0 or
  // more.
  if (limit < 0 || static_cast<int64_t>(data.size()) <= limit) {
    return Observed::WriteFileMode(path, data, mode);
  }
  // With a limit of 4 and 10 bytes of data, the file is left holding the first 4 and the caller
  // gets NoSpace. An error of the inner write takes precedence.
  if (base::Error err =
          Observed::WriteFileMode(path, data.substr(0, static_cast<size_t>(limit)), mode)) {
    return err;
  }
  return NoSpace(path);
}

base::Error SizeLimited::WriteAtomic(const std::string& target, std::string_view data,
                                     platform::AtomicOptions o) {
  int64_t limit = bytes_;
  // Refused before the inner call, so the target is not touched. Data of exactly the limit passes.
  if (limit >= 0 && static_cast<int64_t>(data.size()) > limit) return NoSpace(target);
  return Observed::WriteAtomic(target, data, o);
}

}  // namespace qv::fakefs
