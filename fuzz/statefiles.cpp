// The companion's state files: a report's state, the addon sync's last
// sync and its sent outboxes, read from any bytes. A report that loads is
// written again and loads the same.
#include <cstdint>

#include "companion/internal/state/state.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  const std::string folder = qv::fuzz::ScratchDir().string();
  switch (which % 3) {
    case 0: {
      const std::string key = "20240728-200000-0a0b0c0d";
      qv::fuzz::WriteScratch(key + ".json", in.Rest());
      auto r = qv::state::Load(folder, key);
      if (!r) return 0;
      qv::fuzz::WriteScratch(key + ".json", qv::state::Encode(*r));
      auto back = qv::state::Load(folder, key);
      qv::fuzz::Check(back.has_value() && *back == *r, "a report written again loads the same");
      break;
    }
    case 1:
      qv::fuzz::WriteScratch("addon/last-sync.json", in.Rest());
      (void)qv::state::LoadLastSync(folder);
      break;
    case 2:
      qv::fuzz::WriteScratch("addon/outbox-sent.json", in.Rest());
      (void)qv::state::LoadOutboxSent(folder);
      break;
  }
  return 0;
}
