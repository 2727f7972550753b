// Files written in place or new with a given mode, and folders made with one.
#include "companion/internal/fileio/fileio.h"

namespace qv::fileio {

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode,
                          platform::FileSystem& fs) {
  return fs.WriteFileMode(path, data, mode);
}

base::Error WriteNewFile(const std::string& path, std::string_view data, unsigned mode,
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

base::Error MkdirAll(const std::string& dir, unsigned mode, platform::FileSystem& fs) {
  return fs.MakeDirsMode(dir, mode);
}

}  // namespace qv::fileio
