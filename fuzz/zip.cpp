// Zip archives over any bytes: the reader's entries and contents, and the
// addon archive's extraction into a folder of its own. Properties: reads
// stay within their limit; an extraction writes only inside its folder
// (no link, nothing beside it), only into the family's folders, and no
// more than the ceiling; a refusal says why.
#include "companion/internal/updater/zip.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "companion/internal/addonupdater/archive.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

// Every path under `root`: no link, regular files and folders only, and
// the bytes of its files.
uint64_t checkTree(const fs::path& root) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    qv::fuzz::Check(!fs::is_symlink(st), "nothing unpacked is a link");
    qv::fuzz::Check(fs::is_regular_file(st) || fs::is_directory(st),
                    "only files and folders are unpacked");
    if (fs::is_regular_file(st)) bytes += fs::file_size(it->path());
  }
  return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view zip(reinterpret_cast<const char*>(data), size);
  if (auto z = qv::updater::ZipReader::Open(zip)) {
    for (int64_t i = 0; i < (*z)->size() && i < 64; ++i) {
      (void)(*z)->Entry(i);
      auto content = (*z)->Read(i, 4096);
      if (content) qv::fuzz::Check(content->size() <= 4096, "a read stays within its limit");
    }
  }

  const fs::path box = qv::fuzz::FreshDir("zip");
  const fs::path dest = box / "unpack";
  fs::create_directories(dest);
  fs::create_directories(box / "beside");
  qv::base::Error err =
      qv::addonupdater::extract(zip, dest.string(), {"Quorvane", "QuorvaneInbox"});
  if (err) qv::fuzz::Check(!err.Message().empty(), "a refusal says why");
  const std::vector<std::string> top = qv::fuzz::Names(box);
  for (const std::string& name : top) {
    qv::fuzz::Check(name == "unpack" || name == "beside", "nothing is written beside the folder");
  }
  qv::fuzz::Check(top.size() == 2 && fs::is_empty(box / "beside"),
                  "nothing is written beside the folder");
  for (const std::string& name : qv::fuzz::Names(dest)) {
    qv::fuzz::Check(name == "Quorvane" || name == "QuorvaneInbox",
                    "only the family's folders are written");
  }
  qv::fuzz::Check(checkTree(dest) <= qv::addonupdater::kMaxUnpacked, "the unpacking is bounded");
  return 0;
}
