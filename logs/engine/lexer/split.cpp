// Param splitting of a combat-log line.
//
//   params  = param *( "," param )        ; commas at bracket depth 0,
//                                         ; outside double quotes
//   param   = *( quoted / group / byte )
//   quoted  = DQUOTE *( "\" byte / byte ) [ DQUOTE ]   ; quotes dropped,
//                                                      ; "\" escapes one byte
//   group   = ( "(" / "[" ) ... ( ")" / "]" )          ; kept as written
//
// A close bracket at depth 0 leaves the depth at 0. Nothing is trimmed. A
// param that is one quoted text without escapes is a view into the line; a
// param whose quotes or backslashes stand elsewhere is rebuilt in the
// scratch buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QV_SPLIT_SSE2 1
#endif

#include "base/ascii.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::lexer {
namespace {

// Bytes that end the plain scan of an unquoted stretch.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {',', '"', '(', '[', ')', ']'}) t[c] = true;
  return t;
}();

// The bits of the bytes of `p[0..64)` that are a comma, a quote or a
// bracket (bit k for byte k).
uint64_t specialBits(const char* p) {
#ifdef QV_SPLIT_SSE2
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i open1 = _mm_set1_epi8('('), open2 = _mm_set1_epi8('[');
  const __m128i close1 = _mm_set1_epi8(')'), close2 = _mm_set1_epi8(']');
  uint64_t bits = 0;
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, open1), _mm_cmpeq_epi8(v, open2))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, close1), _mm_cmpeq_epi8(v, close2)));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int k = 0; k < 64; k++)
    if (kSpecial[static_cast<unsigned char>(p[k])]) bits |= uint64_t{1} << k;
  return bits;
#endif
}

// The commas, quotes and brackets of one text, found 64 bytes at a time
// and handed out in order: `next(i)` is the index of the first of them
// from `i` on, or the text's size when there is none. Blocks are taken
// from the text's start, so each is looked at once while `i` only grows.
class Specials {
 public:
  Specials(const char* b, size_t n) : b_(b), n_(n) {}

  size_t next(size_t i) {
    while (i < n_) {
      const size_t block = i & ~size_t{63};
      if (block != base_) load(block);
      const uint64_t m = bits_ & (~uint64_t{0} << (i & 63));
      if (m != 0) return std::min(n_, block + static_cast<size_t>(std::countr_zero(m)));
      i = block + 64;
    }
    return n_;
  }

 private:
  void load(size_t block) {
    base_ = block;
    if (block + 64 <= n_) {
      bits_ = specialBits(b_ + block);
      return;
    }
    // The last, short block: looked at in a copy, never past the text.
    char tail[64] = {};
    std::memcpy(tail, b_ + block, n_ - block);
    bits_ = specialBits(tail) & ((uint64_t{1} << (n_ - block)) - 1);
  }

  const char* b_;
  size_t n_;
  size_t base_ = ~size_t{0};
  uint64_t bits_ = 0;
};

}  // namespace

void SplitParams(std::string_view text, std::string* scratch, std::vector<std::string_view>* out) {
  out->clear();
  scratch->clear();
  // Unquoting only removes bytes, so the scratch never grows past the text
  // and views into it stay valid while it is filled.
  if (scratch->capacity() < text.size()) scratch->reserve(text.size());
  const char* b = text.data();
  const size_t n = text.size();
  Specials specials(b, n);
  size_t i = 0;
  while (true) {
    // Every param starts at depth 0, outside quotes.
    const size_t s = i;
    if (i < n && b[i] == '"') {
      // Fast path: the whole param is one quoted text without escapes.
      const char* q = base::FindByte(b + i + 1, n - i - 1, '"');
      if (q != nullptr) {
        const size_t c = q - b;
        if ((c + 1 == n || b[c + 1] == ',') &&
            base::FindByte(b + i + 1, c - i - 1, '\\') == nullptr) {
          out->emplace_back(b + i + 1, c - i - 1);
          if (c + 1 == n) return;
          i = c + 2;
          continue;
        }
      }
    }
    // Fast path: a plain param, up to the next comma or the end.
    if (const size_t j = specials.next(i); j == n || b[j] == ',') {
      out->emplace_back(b + s, j - s);
      if (j == n) return;
      i = j + 1;
      continue;
    }
    bool inQuotes = false, escape = false, copying = false;
    size_t depth = 0, sc = 0;
    auto startCopying = [&] {
      if (copying) return;
      sc = scratch->size();
      scratch->append(b + s, i - s);
      copying = true;
    };
    for (; i < n; ++i) {
      if (!inQuotes && !copying) {
        // Plain bytes need no work until a special one.
        i = specials.next(i);
        if (i == n) break;
      }
      const char c = b[i];
      if (escape) {
        escape = false;
        scratch->push_back(c);
        continue;
      }
      if (inQuotes) {
        if (c == '\\') {
          startCopying();
          escape = true;
        } else if (c == '"') {
          startCopying();
          inQuotes = false;
        } else {
          if (copying) scratch->push_back(c);
        }
        continue;
      }
      if (c == '"') {
        startCopying();
        inQuotes = true;
        continue;
      }
      if (c == ',' && depth == 0) break;
      if (c == '(' || c == '[') {
        ++depth;
      } else if ((c == ')' || c == ']') && depth > 0) {
        --depth;
      }
      if (copying) scratch->push_back(c);
    }
    if (copying) {
      out->emplace_back(scratch->data() + sc, scratch->size() - sc);
    } else {
      out->emplace_back(b + s, i - s);
    }
    if (i >= n) return;
    ++i;  // the separating comma
  }
}

std::vector<std::string> SplitParams(std::string_view text) {
  std::string scratch;
  std::vector<std::string_view> views;
  SplitParams(text, &scratch, &views);
  return {views.begin(), views.end()};
}

}  // namespace qv::lexer
