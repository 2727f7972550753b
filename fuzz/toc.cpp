// The addon's .toc version and the release dates over any bytes.
// Properties: the .toc opens, and its version is one line of it; a date that reads is a day
// from 2000 on.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "companion/internal/addonupdater/families.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path addons = qv::fuzz::ScratchDir() / "AddOns";
  fs::create_directories(addons / "Quorvane");
  qv::fuzz::WriteScratch("AddOns/Quorvane/Quorvane.toc", bytes);
  qv::addonupdater::TocVersion v = qv::addonupdater::ReadVersion(addons.string(), "Quorvane");
  qv::fuzz::Check(v.Found, "the .toc opens");
  qv::fuzz::Check(v.Version.find('\n') == std::string::npos, "a version is one line");
  qv::fuzz::Check(v.Version.size() <= bytes.size(), "a version comes from the file");

  int64_t at = 0;
  if (qv::addonupdater::ParseDate(bytes, &at)) {
    qv::fuzz::Check(at >= 946684800, "a date is from 2000 on");
    // Past year 9999 the clock holds the far future as its largest second.
    qv::fuzz::Check(at % 86400 == 0 || at > 253402300800, "a date is a day's midnight");
  }
  return 0;
}
