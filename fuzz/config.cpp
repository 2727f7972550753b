// The settings file: Load of any bytes; settings that load are written
// again and load the same.
#include "companion/internal/config/config.h"

#include <cstdint>

#include "fuzz/files.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  auto cfg = qv::config::Load(qv::fuzz::WriteScratch("config.json", in.Rest()));
  if (!cfg) return 0;
  auto back = qv::config::Load(qv::fuzz::WriteScratch("config.json", qv::config::Encode(*cfg)));
  qv::fuzz::Check(back.has_value() && *back == *cfg, "settings written again load the same");
  return 0;
}
