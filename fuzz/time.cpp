// Times: RFC 3339 texts (saved states, settings, site answers) and the
// combat log's own timestamps under each stamp form. A time read from its
// RFC 3339 form reads back to the same time.
#include "base/time.h"

#include <cstdint>

#include "fuzz/fuzz.h"
#include "logs/engine/layout/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t form = in.Byte();
  const int64_t previous = in.Int();
  const std::string_view text = in.Rest();
  if (auto t = qv::base::Time::ParseRFC3339(text)) {
    auto back = qv::base::Time::ParseRFC3339(t->RFC3339());
    qv::fuzz::Check(back.has_value() && *back == *t, "an RFC 3339 time reads back");
  }
  qv::layout::Layout l = qv::layout::RetailV22();
  l.StampYear = (form & 1) != 0;
  l.StampZone = (form & 2) != 0;
  const qv::base::Time prev =
      (form & 4) != 0 ? qv::base::Time::FromUnix(previous % (int64_t{1} << 40)) : qv::base::Time();
  (void)l.ParseStamp(text, prev);
  (void)qv::base::FormatDuration(qv::base::Duration(previous));
  return 0;
}
