// The Parquet writer over the events decoded from fuzzed lines, under each
// built-in layout.
#include "logs/engine/parquet/parquet.h"

#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/event/events.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  std::vector<qv::layout::Layout> rows = qv::layout::Rows();
  qv::layout::Layout lay = rows[which % rows.size()];
  // The top bit also counts in the modulo above, so 0x80 picks row 128 % rows.size(), not row 0.
  // The width cache is rebuilt after Advanced changes, before the decoder takes the layout.
  if ((which & 0x80) != 0) {
    lay.Advanced = 0;
    lay.BuildWidthCache();
  }
  qv::event::Decoder dec =
      qv::event::NewDecoder(std::move(lay), qv::base::Time::FromCivil(2024, 7, 28, 19, 0, 0, 0, 0));
  qv::event::Events events;
  qv::lexer::Lexer lx = qv::lexer::New();
  // Returns an empty Error, meaning success, so the callback itself never stops the lexer.
  auto take = [&](const qv::lexer::Line& line) {
    events.push_back(dec.Decode(line));
    return qv::base::Error();
  };
  (void)lx.Feed(in.Rest(), 0, take);
  (void)lx.Flush(take);
  // Input without a complete event still gets here, so an empty list must marshal too.
  auto file = qv::parquet::Marshal(events);
  qv::fuzz::Check(file.has_value(), "the events of any lines make a file");
  return 0;
}
