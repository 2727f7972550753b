// The in-memory file system: one map from path to file or folder node.
#include "testing/fakefs/fakefs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::fakefs {

class FakeFileSystem::Handle : public platform::ReadableFile {
 public:
  Handle(FakeFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  platform::ReadOutcome ReadAt(char* buf, size_t n, int64_t offset) override {
    platform::ReadOutcome out;
    if (base::Error err = failure(fs_->failRead_, path_)) {
      out.err = err;
      return out;
    }
    auto it = fs_->nodes_.find(path_);
    // A file deleted while open reads as empty here; enough for tests.
    const std::string empty;
    const std::string& data = it == fs_->nodes_.end() ? empty : it->second.data;
    int64_t size = static_cast<int64_t>(data.size());
    if (offset < size) {
      out.n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size - offset));
      std::memcpy(buf, data.data() + offset, out.n);
    }
    fs_->bytesRead_ += static_cast<int64_t>(out.n);
    if (out.n < n) out.err = platform::ErrEOF;
    return out;
  }

 private:
  FakeFileSystem* fs_;
  std::string path_;
};

platform::FileId FakeFileSystem::freshId() {
  return platform::FileId{1, nextIndex_++, nextBirth_++};
}

base::Error FakeFileSystem::failure(const std::map<std::string, base::Error>& m,
                                    const std::string& path) {
  auto it = m.find(path);
  return it == m.end() ? base::Error() : it->second;
}

void FakeFileSystem::Write(const std::string& path, std::string data, base::Time mod) {
  auto [it, created] = nodes_.try_emplace(path);
  if (created) it->second.id = freshId();
  it->second.data = std::move(data);
  it->second.mod = mod;
}

void FakeFileSystem::Append(const std::string& path, std::string_view data, base::Time mod) {
  auto [it, created] = nodes_.try_emplace(path);
  if (created) it->second.id = freshId();
  it->second.data.append(data);
  it->second.mod = mod;
}

void FakeFileSystem::Recreate(const std::string& path, std::string data, base::Time mod) {
  nodes_.erase(path);
  Write(path, std::move(data), mod);
}

void FakeFileSystem::Remove(const std::string& path) { nodes_.erase(path); }

void FakeFileSystem::MakeDir(const std::string& path, base::Time mod) {
  Node& n = nodes_[path];
  n.dir = true;
  n.mod = mod;
  n.id = freshId();
}

void FakeFileSystem::ReuseId(const std::string& path, const std::string& from) {
  Node& n = nodes_.at(path);
  n.id.index = nodes_.count(from) ? nodes_.at(from).id.index : n.id.index;
}

base::Result<std::vector<std::string>> FakeFileSystem::ListDir(const std::string& dir) {
  std::vector<std::string> names;
  bool exists = nodes_.count(dir) && nodes_.at(dir).dir;
  std::string prefix = dir + "/";
  for (const auto& [path, n] : nodes_) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = path.substr(prefix.size());
    exists = true;
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  if (!exists) return base::Fail(platform::PathError("open", dir, ENOENT));
  return names;
}

base::Result<platform::FileInfo> FakeFileSystem::Stat(const std::string& path) {
  if (base::Error err = failure(failStat_, path)) return base::Fail(err);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return base::Fail(platform::PathError("stat", path, ENOENT));
  platform::FileInfo info;
  info.size = static_cast<int64_t>(it->second.data.size());
  info.modTime = it->second.mod;
  info.isDir = it->second.dir;
  info.id = it->second.id;
  return info;
}

base::Result<std::unique_ptr<platform::ReadableFile>> FakeFileSystem::OpenRead(
    const std::string& path) {
  if (base::Error err = failure(failOpen_, path)) return base::Fail(err);
  if (!nodes_.count(path)) return base::Fail(platform::PathError("open", path, ENOENT));
  return std::unique_ptr<platform::ReadableFile>(new Handle(this, path));
}

}  // namespace qv::fakefs
