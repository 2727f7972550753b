// The durable writer's two forms of temporary file, and whole-file reads.
//
//   dot-temporary   <folder>/.state-123456789.json -> <folder>/<name>   (0600)
//   fixed sibling   <target>.tmp                   -> <target>          (Mode)
#include "companion/internal/fileio/fileio.h"

#include <algorithm>
#include <thread>

namespace qv::fileio {

namespace {

// Writes `data` to `path` as a new file with exactly `mode`, flushed and
// closed; whatever stood at `path` is removed first. On a failure the file
// is removed.
base::Error writeNewFile(const std::string& path, std::string_view data, unsigned mode,
                         platform::FileSystem& fs) {
  if (base::Error err = fs.Remove(path)) return err;
  auto f = fs.CreateNew(path, mode);
  if (!f) return f.error();
  base::Error err = (*f)->Write(data);
  if (!err) err = (*f)->SetMode(mode);
  if (!err) err = (*f)->Sync();
  if (!err) err = (*f)->Close();
  if (err) {
    (void)(*f)->Close();
    (void)fs.Remove(path);
  }
  return err;
}

base::Error writeThroughSibling(const std::string& target, std::string_view data,
                                const TempName& temp, platform::FileSystem& fs) {
  const std::string tmp = target + std::string(temp.Sibling);
  if (base::Error err = writeNewFile(tmp, data, temp.Mode, fs)) return err;
  base::Error last;
  for (int attempt = 1; attempt <= std::max(temp.RenameAttempts, 1); ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(temp.RenameEvery);
    last = temp.Rename ? temp.Rename(tmp, target) : fs.Rename(tmp, target);
    if (!last) return {};
  }
  (void)fs.Remove(tmp);
  return last;
}

}  // namespace

base::Error WriteAtomic(const std::string& target, std::string_view data, TempName temp,
                        platform::FileSystem& fs) {
  if (!temp.Sibling.empty()) return writeThroughSibling(target, data, temp, fs);
  return fs.WriteAtomic(
      target, data, {.Prefix = temp.Prefix, .Suffix = temp.Suffix, .ModeFirst = temp.ModeFirst});
}

base::Result<std::string> ReadFile(const std::string& path, platform::FileSystem& fs) {
  return fs.ReadFile(path);
}

}  // namespace qv::fileio
