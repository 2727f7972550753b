// The watcher's backward search for the last log header, over a fuzzed
// log file held in a fake file system, from any offset.
#include <cstdint>
#include <string>

#include "companion/internal/watch/header_search.h"
#include "companion/internal/watch/watch.h"
#include "fuzz/fuzz.h"
#include "testing/fakefs/fakefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t where = in.Byte();
  const bool inside = (where & 1) != 0;
  const std::string_view log = in.Rest();
  std::string_view line;
  (void)qv::watch::internal::lastHeaderLine(log, inside, &line);
  qv::fakefs::FakeFileSystem fs;
  fs.Write("/logs/WoWCombatLog.txt", std::string(log), qv::base::Time::FromUnix(1700000000));
  const int64_t before = static_cast<int64_t>(log.size()) * where / 255;
  auto found = qv::watch::LastHeaderBefore("/logs/WoWCombatLog.txt", before, fs);
  qv::fuzz::Check(found.has_value(), "a readable file is searched");
  if (found->Found)
    qv::fuzz::Check(found->Line.find('\n') == std::string::npos, "a header is one line");
  return 0;
}
