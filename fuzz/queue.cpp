// The upload queue's item files: ParseItem of any metadata text; an item
// read is written again and reads back the same.
#include "companion/internal/queue/queue.h"

#include <cstdint>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  auto item = qv::queue::ParseItem(in.Rest());
  if (!item) return 0;
  auto back = qv::queue::ParseItem(qv::queue::MarshalItem(*item));
  qv::fuzz::Check(back.has_value() && *back == *item, "an item written again reads back");
  return 0;
}
