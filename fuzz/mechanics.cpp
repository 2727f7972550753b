// The encounter mechanics tables: Parse of any table text.
#include "logs/engine/mechanics/mechanics.h"

#include <cstdint>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  auto t = qv::mechanics::Parse(in.Rest());
  if (!t) (void)t.error().Message();
  return 0;
}
