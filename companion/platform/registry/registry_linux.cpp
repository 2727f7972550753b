// The file-backed stand-in for the registry hive:
//
//   <root>/<key path, "\" turned into "/">/values.json   {"Name": "text", ...}
//
// A write replaces values.json through a temporary sibling and a rename, so
// a crash leaves the old or the new set of values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format.h"
#include "companion/platform/registry/registry.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::platform {

const base::Error ErrNoSuchKey = base::Error::New("registry: no such key");

namespace {

// Software\Q under root /r becomes /r/Software/Q. Nothing is checked here, so callers run
// validKeyPath first.
std::string keyFolder(const std::string& root, const std::string& path) {
  std::string rel = path;
  for (char& c : rel)
    if (c == '\\') c = '/';
  return root + "/" + rel;
}

// Key paths are fixed by the program, but a path that climbs out of the
// store is refused all the same.
bool validKeyPath(const std::string& path) {
  // An empty path would name the store's root itself.
  if (path.empty() || path.front() == '\\' || path.front() == '/') return false;
  std::string rel = path;
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::stringstream in(rel);
  std::string part;
  // An empty part comes from a doubled separator: a\\b splits into "a", "" and "b" and is refused.
  while (std::getline(in, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Holds no values and no open file, only the folder's name. Each call reads values.json afresh, so
// a write through one FileKey is seen by another on the same folder.
class FileKey : public RegistryKey {
 public:
  explicit FileKey(std::string folder) : folder_(std::move(folder)) {}

  base::Error Close() override {
    closed_ = true;
    return {};
  }

  base::Result<std::string> GetString(std::string_view name) override {
    auto v = lookup(name);
    if (!v) return base::Fail(v.error());
    if (!v->is_string())
      return base::Fail(base::Errorf("registry: the value %q in %s is not text", name, folder_));
    return v->get<std::string>();
  }

  base::Error SetString(std::string_view name, std::string_view value) override {
    return update([&](nlohmann::json& values) { values[std::string(name)] = std::string(value); });
  }

  base::Error SetDword(std::string_view name, uint32_t value) override {
    return update([&](nlohmann::json& values) { values[std::string(name)] = value; });
  }

  base::Result<uint32_t> GetDword(std::string_view name) override {
    auto v = lookup(name);
    if (!v) return base::Fail(v.error());
    // JSON numbers have no fixed width, so the range is checked here: 4294967295 passes, while
    // 4294967296, -1 and 1.5 are refused.
    if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX)
      return base::Fail(
          base::Errorf("registry: the value %q in %s is not a number", name, folder_));
    return v->get<uint32_t>();
  }

  base::Error DeleteValue(std::string_view name) override {
    // Erasing a name that is not there changes nothing and is no error; the file is rewritten all
    // the same.
    return update([&](nlohmann::json& values) { values.erase(std::string(name)); });
  }

 private:
  // The value `name`. Errors: "registry: no value %q in <folder>: %w" (ErrNotExist).
  base::Result<nlohmann::json> lookup(std::string_view name) const {
    if (closed_) return base::Fail(base::Error::New("registry: the key is closed"));
    auto values = read();
    if (!values) return base::Fail(values.error());
    auto it = values->find(std::string(name));
    if (it == values->end()) {
      return base::Fail(
          base::Errorf("registry: no value %q in %s: %w", name, folder_, ErrNotExist));
    }
    return *it;
  }

  // The shared write path: read all values, let change alter them in memory, then write the whole
  // set back. Values that change does not touch are carried over.
  template <class F>
  base::Error update(F change) {
    if (closed_) return base::Error::New("registry: the key is closed");
    auto values = read();
    // A file that cannot be read or parsed stops the write here, so its content is not replaced by
    // a set holding just the new value.
    if (!values) return values.error();
    change(*values);
    std::string file = folder_ + "/values.json";
    // In the same folder as the target, so the rename stays within one file system. A leftover
    // from an interrupted write is truncated by the next one.
    std::string tmp = folder_ + "/.values.json.tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << values->dump(2) << "\n";
      // Buffered bytes may fail only when they are written out, so the flush comes before the
      // check. The block then closes the stream before the rename.
      out.flush();
      // A stream need not set errno when it fails; EIO stands in when it is 0.
      if (!out) return PathError("write", tmp, errno ? errno : EIO);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      // Saved first, since unlink may change errno.
      int e = errno;
      ::unlink(tmp.c_str());
      return PathError("rename", tmp, e);
    }
    return {};
  }

  base::Result<nlohmann::json> read() const {
    std::string file = folder_ + "/values.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      // A key just made by CreateFileKey is a folder without this file, so a missing file means a
      // key with no values.
      if (errno == ENOENT) return nlohmann::json::object();
      return base::Fail(PathError("open", file, errno));
    }
    std::stringstream buf;
    buf << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // either, so one check catches both cases.
    nlohmann::json doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (!doc.is_object())
      return base::Fail(base::Errorf("registry: %s is not a JSON object", file));
    return doc;
  }

  std::string folder_;
  bool closed_ = false;
};

}  // namespace

// The returned opener keeps its own copy of root and touches the disk only when called. It never
// creates a key.
KeyOpener FileKeyOpener(std::string root) {
  return [root = std::move(root)](
             const std::string& path) -> base::Result<std::unique_ptr<RegistryKey>> {
    if (!validKeyPath(path))
      return base::Fail(base::Errorf("registry: %q is not a key path", path));
    std::string folder = keyFolder(root, path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      // ENOTDIR means that a part of the path is a plain file, so no key can lie below it.
      if (errno == ENOENT || errno == ENOTDIR) return base::Fail(ErrNoSuchKey);
      return base::Fail(PathError("stat", folder, errno));
    }
    if (!S_ISDIR(st.st_mode)) return base::Fail(ErrNoSuchKey);
    return std::unique_ptr<RegistryKey>(new FileKey(folder));
  };
}

// Makes folders only; values.json appears with the first write. A key that already exists is
// success and keeps its values.
base::Error CreateFileKey(const std::string& root, const std::string& path) {
  if (!validKeyPath(path)) return base::Errorf("registry: %q is not a key path", path);
  std::error_code ec;
  std::string folder = keyFolder(root, path);
  std::filesystem::create_directories(folder, ec);
  if (ec) return PathError("mkdir", folder, ec.value());
  return {};
}

namespace {

// A variable set to empty text counts as unset. With only HOME=/home/q the result is
// /home/q/.config/quorvane-registry. The environment is read on each call, so a changed variable
// takes effect at once.
base::Result<std::string> userRoot() {
  std::string root;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') {
    root = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    root = std::string(h) + "/.config";
  } else {
    return base::Fail(base::Error::New("registry: neither XDG_CONFIG_HOME nor HOME is set"));
  }
  return root + "/quorvane-registry";
}

}  // namespace

base::Result<std::unique_ptr<RegistryKey>> OpenUserKey(const std::string& path) {
  auto root = userRoot();
  if (!root) return base::Fail(root.error());
  return FileKeyOpener(*root)(path);
}

base::Result<std::unique_ptr<RegistryKey>> CreateUserKey(const std::string& path) {
  auto root = userRoot();
  if (!root) return base::Fail(root.error());
  if (base::Error err = CreateFileKey(*root, path)) return base::Fail(err);
  return FileKeyOpener(*root)(path);
}

base::Error DeleteUserKey(const std::string& path) {
  auto root = userRoot();
  if (!root) return root.error();
  // This check must come before remove_all: an empty path would delete the whole store, and one
  // with ".." could delete folders outside it.
  if (!validKeyPath(path)) return base::Errorf("registry: %q is not a key path", path);
  std::error_code ec;
  std::string folder = keyFolder(*root, path);
  // Removing a folder that does not exist sets no error, which makes a missing key a success.
  std::filesystem::remove_all(folder, ec);
  if (ec) return PathError("remove", folder, ec.value());
  return {};
}

}  // namespace qv::platform
