// Costs of the release components on data of the largest allowed sizes:
// the minisign check of a 128 MiB release file in both forms ("ED" hashes
// it with BLAKE2b-512 first, "Ed" signs it whole), the extraction of an
// addon zip of 4000 entries, and the unpacking of a 64 MiB app bundle.
//
//   releases_bench
//
// Prints one line per phase with its seconds and MB/s. Works in fresh
// folders under /tmp, removed afterwards.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "companion/internal/addonupdater/archive.h"
#include "companion/internal/addonupdater/families.h"
#include "companion/internal/updater/apply.h"
#include "companion/internal/updater/updater.h"
#include "testing/releasefix/releasefix.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void line(const char* phase, double bytes, double secs) {
  std::printf("%-34s %9.1f MB  %8.3f s  %8.1f MB/s\n", phase, bytes / 1e6, secs,
              bytes / 1e6 / secs);
}

}  // namespace

int main() {
  using namespace qv;
  testing::Signer key;
  std::string data(updater::kDownloadCeiling, '\0');
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
  for (bool prehash : {true, false}) {
    std::string sig = key.Sign(data, prehash);
    auto t = Clock::now();
    base::Error err = updater::Verify(key.PublicKey(), data, sig);
    double secs = since(t);
    if (err) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    line(prehash ? "verify 128 MiB, ED (prehashed)" : "verify 128 MiB, Ed (whole file)",
         static_cast<double>(data.size()), secs);
  }

  testing::ZipBuilder addon;
  addon.File("Quorvane/Quorvane.toc", "## Version: 1.4.0\n")
      .File("QuorvaneInbox/QuorvaneInbox.toc", "## Version: 1.4.0\n");
  for (int i = 2; i < 4000; ++i)
    addon.File("Quorvane/Data/file" + std::to_string(i) + ".lua", std::string(4096, 'a' + i % 26));
  std::string zip = addon.Bytes();
  testing::TempDir dir;
  auto t = Clock::now();
  base::Error err = addonupdater::extract(zip, dir / "addon", addonupdater::AddonFamily.Folders);
  double secs = since(t);
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  line("extract 4000-entry addon zip", 4000.0 * 4096, secs);

  testing::ZipBuilder bundle;
  for (int i = 0; i < 64; ++i)
    bundle.File("Quorvane.app/Contents/Resources/r" + std::to_string(i),
                std::string(1 << 20, static_cast<char>(i)));
  std::string app = bundle.Bytes();
  t = Clock::now();
  auto unpacked = updater::UnpackBundle(app, dir / "bundle");
  secs = since(t);
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().Message().c_str());
    return 1;
  }
  line("unpack 64 MiB app bundle", 64.0 * (1 << 20), secs);
  return 0;
}
