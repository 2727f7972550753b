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
#include <memory>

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

// The bits of `p[0..64)` that are a comma, a quote, and an open bracket or
// a backslash, one mask each (bit k for byte k).
struct Marks {
  uint64_t comma = 0, quote = 0, rare = 0;
};

inline Marks marksOf(const char* p) {
  Marks m;
#ifdef QV_SPLIT_SSE2
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i open1 = _mm_set1_epi8('('), open2 = _mm_set1_epi8('[');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i hit) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    };
    m.comma |= bits(_mm_cmpeq_epi8(v, comma));
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.rare |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open1), _mm_cmpeq_epi8(v, open2)),
                                _mm_cmpeq_epi8(v, backslash)));
  }
#else
  for (int k = 0; k < 64; k++) {
    const uint64_t bit = uint64_t{1} << k;
    const char c = p[k];
    if (c == ',') m.comma |= bit;
    if (c == '"') m.quote |= bit;
    if (c == '(' || c == '[' || c == '\\') m.rare |= bit;
  }
#endif
  return m;
}

// Bit k set when an odd number of the bits 0..k of `x` are: inside a
// quoted stretch, its opening quote included and its closing one not.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The split of a line of the common shape, 64 bytes at a time: no open
// bracket and no backslash, and every quote the first or last byte of its
// param (so a param is either plain or one quoted text, which is given
// without its quotes). Such a line's params are exactly those of the
// byte-by-byte rules. Returns false, with `*out` partly filled, for any
// other line.
bool splitCommon(std::string_view text, std::vector<std::string_view>* out) {
  const char* b = text.data();
  const size_t n = text.size();
  // Params gather in a local run (each view made in place as it comes)
  // and go to `out` a run at a time: a plain store each, no check of room
  // per param. A block gives at most 64, so the run is handed on before a
  // block when it has less room than that.
  constexpr size_t kRun = 128;
  union Run {
    Run() {}
    std::string_view v[kRun];
  } run;
  std::string_view* w = run.v;
  auto flush = [&] {
    out->insert(out->end(), run.v, w);
    w = run.v;
  };
  // A quoted param has its quotes on its first and last bytes (checked for
  // each block before its params are emitted). `s` < n: when the param is
  // empty, b[s] is its separating comma.
  auto emit = [&](size_t s, size_t e) {
    const size_t q = b[s] == '"' ? 1 : 0;
    std::construct_at(w++, b + s + q, e - s - 2 * q);
  };
  uint64_t inQuotes = 0;     // all ones while a quoted stretch runs on
  uint64_t sepBefore = 1;    // the text's start counts as a separator
  uint64_t closeBefore = 0;  // a closing quote on the last byte of the block before
  size_t start = 0;          // of the param being read
  for (size_t base = 0; base < n; base += 64) {
    // The last, short block is looked at through the 64 bytes that end
    // with the text (their marks moved down to the block's place), or in a
    // copy when the whole text is shorter; never past the text.
    uint64_t valid = ~uint64_t{0};
    uint64_t end = 0;  // the bit of the text's end, when in this block
    Marks m;
    if (base + 64 <= n) {
      m = marksOf(b + base);
    } else if (n >= 64) {
      m = marksOf(b + n - 64);
      const unsigned shift = static_cast<unsigned>(base + 64 - n);
      m.comma >>= shift, m.quote >>= shift, m.rare >>= shift;
      valid = (uint64_t{1} << (n - base)) - 1;
      end = uint64_t{1} << (n - base);
    } else {
      char tail[64] = {};
      std::memcpy(tail, b + base, n - base);
      m = marksOf(tail);
      valid = (uint64_t{1} << (n - base)) - 1;
      end = uint64_t{1} << (n - base);
    }
    // Brackets and escapes are rare: such a line takes the byte rules.
    if ((m.rare & valid) != 0) return false;
    m.comma &= valid, m.quote &= valid;
    const uint64_t inside = prefixXor(m.quote) ^ inQuotes;
    const uint64_t sep = m.comma & ~inside;
    const uint64_t opens = m.quote & inside;
    const uint64_t closes = m.quote & ~inside;
    // An opening quote right after a separator, a closing one right
    // before a separator or the end.
    if ((opens & ~((sep << 1) | sepBefore)) != 0) return false;
    if ((((closes << 1) | closeBefore) & ~(sep | end)) != 0) return false;
    inQuotes = (inside >> 63) != 0 ? ~uint64_t{0} : 0;
    sepBefore = sep >> 63;
    closeBefore = closes >> 63;
    if (w > run.v + (kRun - 64)) flush();
    for (uint64_t s = sep; s != 0; s &= s - 1) {
      const size_t pos = base + static_cast<size_t>(std::countr_zero(s));
      emit(start, pos);
      start = pos + 1;
    }
  }
  // A quote left open runs to the end: the byte rules handle it.
  if (inQuotes != 0) return false;
  if (start < n) {
    emit(start, n);
  } else {
    std::construct_at(w++, b + n, 0);
  }
  flush();
  return true;
}

// The byte-by-byte split, for any text.
void splitAny(std::string_view text, std::string* scratch, std::vector<std::string_view>* out) {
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

}  // namespace

void SplitParams(std::string_view text, std::string* scratch, std::vector<std::string_view>* out) {
  out->clear();
  scratch->clear();
  if (splitCommon(text, out)) return;
  out->clear();
  splitAny(text, scratch, out);
}

std::vector<std::string> SplitParams(std::string_view text) {
  std::string scratch;
  std::vector<std::string_view> views;
  SplitParams(text, &scratch, &views);
  return {views.begin(), views.end()};
}

}  // namespace qv::lexer
