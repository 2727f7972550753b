// The zipped app bundle of a release over any bytes, unpacked into a
// folder of its own. Properties: what is unpacked lies inside that folder,
// in one `.app` folder; its links point inside the app; its bytes stay
// within the ceiling; a refusal says why.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "companion/internal/updater/apply.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCeiling = uint64_t{8} << 20;

// Whether `p`, normalised, lies in `root`.
bool inside(const fs::path& root, const fs::path& p) {
  const fs::path n = p.lexically_normal();
  const fs::path r = root.lexically_normal();
  auto i = n.begin();
  for (auto j = r.begin(); j != r.end(); ++j, ++i) {
    if (j->empty()) continue;  // the trailing "" of a folder path
    if (i == n.end() || *j != *i) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view zip(reinterpret_cast<const char*>(data), size);
  const fs::path box = qv::fuzz::FreshDir("bundle");
  const fs::path dest = box / "unpack";
  fs::create_directories(dest);
  fs::create_directories(box / "beside");
  auto app = qv::updater::UnpackBundle(zip, dest.string(), kCeiling);
  if (!app) qv::fuzz::Check(!app.error().Message().empty(), "a refusal says why");

  qv::fuzz::Check(qv::fuzz::Names(box).size() == 2 && fs::is_empty(box / "beside"),
                  "nothing is written beside the folder");
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      const fs::path target = fs::read_symlink(it->path());
      qv::fuzz::Check(!target.is_absolute(), "a link is relative");
      const fs::path appDir = dest / *fs::relative(it->path(), dest).begin();
      qv::fuzz::Check(inside(appDir, it->path().parent_path() / target), "a link stays in the app");
      continue;
    }
    qv::fuzz::Check(fs::is_regular_file(st) || fs::is_directory(st),
                    "only files, folders and links are unpacked");
    if (fs::is_regular_file(st)) bytes += fs::file_size(it->path());
  }
  qv::fuzz::Check(bytes <= kCeiling, "the unpacking is bounded");
  if (app) {
    qv::fuzz::Check(fs::path(*app).parent_path().lexically_normal() == dest.lexically_normal() &&
                        fs::path(*app).extension() == ".app",
                    "the app is one .app folder in the folder");
  }
  return 0;
}
