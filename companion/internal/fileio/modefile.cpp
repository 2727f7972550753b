// Files written in place or new with a given mode, and folders made with one.
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/fileid/ops.h"

namespace qv::fileio {

base::Error WriteFileMode(const std::string& path, std::string_view data, unsigned mode) {
  return platform::WriteFileMode(path, data, mode);
}

base::Error WriteNewFile(const std::string& path, std::string_view data, unsigned mode) {
  if (base::Error err = platform::SystemFileSystem().Remove(path)) return err;
  auto f = platform::CreateNew(path, mode);
  if (!f) return f.error();
  base::Error err = (*f)->Write(data);
  if (!err) err = (*f)->SetMode(mode);
  if (!err) err = (*f)->Sync();
  if (!err) err = (*f)->Close();
  if (err) {
    (void)(*f)->Close();
    (void)platform::SystemFileSystem().Remove(path);
  }
  return err;
}

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  return platform::MakeDirsMode(dir, mode);
}

}  // namespace qv::fileio
