// The SavedVariables reader over any bytes: ParseLua, the scan that takes
// the exports and the outbox from what it read (the cache over a file),
// and the parser's skipping of one value. Properties: an error names a
// line of the text; skipping a value agrees with reading it; the memory
// held by a read stays within 32 times the text (tables of one value each
// written without separators, the densest shape, take 14; under 1 MiB the
// storage's newest block may be as large again as all it holds; and number
// keys may add the text's size once more) and the scan gives the same
// exports as the parse.
#include "companion/internal/addon/lua.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "companion/internal/addon/savedvars.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"
#include "testing/benchmem/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';

  qv::benchmem::Heap::ResetPeak();
  auto g = qv::addon::ParseLua(text);
  const size_t peak = qv::benchmem::Heap::Peak();
  qv::fuzz::Check(peak <= 32 * size + (size_t{192} << 10), "a read holds a few times the text");
  if (!g) {
    const std::string msg = g.error().Message();
    qv::fuzz::Check(msg.starts_with("lua line "), "an error names its line");
    const long line = std::strtol(msg.c_str() + 9, nullptr, 10);
    qv::fuzz::Check(line >= 1 && static_cast<size_t>(line) <= lines, "the line is one of the text");
  }

  // One value at the start: reading and skipping agree.
  qv::addon::Parser read(text), skip(text);
  auto v = read.ReadValue();
  const bool skipped = !skip.SkipValue();
  qv::fuzz::Check(v.has_value() == skipped, "skipping a value fails as reading it does");
  if (v) qv::fuzz::Check(read.Pos() == skip.Pos(), "skipping a value ends where reading it does");

  // The scan of the same bytes as a file.
  const std::string path = qv::fuzz::WriteScratch("Quorvane.lua", text);
  auto scanned = qv::addon::scanSaved(path);
  qv::fuzz::Check(scanned.has_value() == (g && qv::addon::outboxOf(*g).has_value()),
                  "the scan reads what the parse reads");
  if (scanned) {
    std::vector<qv::addon::Export> want = qv::addon::collect(*g);
    qv::addon::sortExports(&want);
    qv::fuzz::Check(*scanned->Exports == want, "the scan gives the parse's exports");
  }
  return 0;
}
