// The tables are sorted runs {first, count, stride, delta}; a code point
// inside a run whose offset from `first` is a multiple of `stride` maps to
// itself plus `delta`. One binary search per code point past ASCII.
#include "base/casefold.h"

#include <algorithm>

#include "base/utf8.h"

namespace qv::base {
namespace {

struct CaseRun {
  uint32_t first;
  uint32_t count;
  uint32_t stride;
  int32_t delta;
};

#include "base/internal/casefold_tables.inc"

template <size_t N>
uint32_t mapRune(const CaseRun (&runs)[N], uint32_t rune) {
  // The last run starting at or before `rune`.
  const CaseRun* end = runs + N;
  const CaseRun* it = std::upper_bound(
      runs, end, rune, [](uint32_t r, const CaseRun& run) { return r < run.first; });
  if (it == runs) return rune;
  const CaseRun& run = *(it - 1);
  uint32_t off = rune - run.first;
  if (off >= run.count * run.stride || off % run.stride != 0) return rune;
  return static_cast<uint32_t>(static_cast<int64_t>(rune) + run.delta);
}

template <class Map>
std::string mapText(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      i++;
      continue;
    }
    uint32_t rune;
    size_t n = DecodeRune(text, i, &rune);
    if (n == 0) {
      out.push_back(text[i]);
      i++;
      continue;
    }
    AppendRune(&out, map(rune));
    i += n;
  }
  return out;
}

}  // namespace

uint32_t SimpleLower(uint32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + 32 : rune;
  return mapRune(kLowerRuns, rune);
}

uint32_t SimpleFold(uint32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + 32 : rune;
  return mapRune(kFoldRuns, rune);
}

std::string LowerText(std::string_view text) { return mapText(text, SimpleLower); }

std::string FoldText(std::string_view text) { return mapText(text, SimpleFold); }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return FoldText(a) == FoldText(b);
}

}  // namespace qv::base
