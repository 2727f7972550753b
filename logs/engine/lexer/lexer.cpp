// The line lexer over a combat-log byte stream.
//
//   stream = *( line LF ) [ line ]     ; the last line ends at Flush
//   line   = [ stamp sep ] params [ CR ]
//   sep    = 2SP *SP                   ; the first two spaces in a row,
//          / HTAB *( SP / HTAB )       ; else the first TAB
//
// Empty lines take no number. A line whose bytes before its line feed exceed
// kLineLimit is dropped whole (counted once in `dropped_`): the limit is
// checked both on complete lines and on the unterminated tail, so the same
// bytes give the same lines however the chunks fall. Pending bytes live in
// `buf_` from the read cursor `start_` on; consumed lines are passed over,
// not erased, and the tail is moved to the front only when new bytes come.
// A chunk is read in place once the buffered line is complete: only its
// unterminated tail is copied into `buf_`. A line handed on views those
// bytes (the chunk or `buf_`) as they are.
#include "logs/engine/lexer/lexer.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QV_LEXER_SSE2 1
#endif

#include "base/ascii.h"
#include "base/format.h"

namespace qv::lexer {
namespace {

// Re-points `view` from the buffer at `from` (of `size` bytes) to `to`;
// views outside that buffer are left alone.
void rebase(std::string_view* view, const char* from, size_t size, const char* to) {
  if (view->data() == nullptr || from == nullptr) return;
  std::less_equal<const char*> le;
  if (le(from, view->data()) && le(view->data() + view->size(), from + size)) {
    *view = std::string_view(to + (view->data() - from), view->size());
  }
}

// The place of the first two blanks in a row in `t` (the end of a
// stamp), or npos. Stamps are short: the first 32 places are looked at at
// once, and a line without the pair there goes to the plain search.
size_t doubleBlank(std::string_view t) {
#ifdef QV_LEXER_SSE2
  if (t.size() >= 33) {
    const char* p = t.data();
    const __m128i blank = _mm_set1_epi8(' ');
    auto blanks = [&](const char* q) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, blank))) |
             static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, blank))) << 16;
    };
    if (const uint32_t pair = blanks(p) & blanks(p + 1); pair != 0) {
      return static_cast<size_t>(std::countr_zero(pair));
    }
  }
#endif
  return t.find("  ");
}

}  // namespace

const base::Error ErrPastEnd = base::Error::New("lexer: chunk starts past the end of the stream");

Line::Line(const Line& other) { copyFrom(other); }

Line::Line(Line&& other) noexcept { *this = std::move(other); }

Line& Line::operator=(const Line& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

Line& Line::operator=(Line&& other) noexcept {
  if (this == &other) return *this;
  const char* oldText = other.text_.data();
  const size_t textSize = other.text_.size();
  const char* oldScratch = other.scratch_.data();
  const size_t scratchSize = other.scratch_.size();
  Offset = other.Offset;
  Number = other.Number;
  Stamp = other.Stamp;
  Raw = other.Raw;
  Params = std::move(other.Params);
  text_ = std::move(other.text_);
  scratch_ = std::move(other.scratch_);
  auto fix = [&](std::string_view* v) {
    if (v->data() == nullptr) return;
    if (oldText != text_.data()) rebase(v, oldText, textSize, text_.data());
    if (oldScratch != scratch_.data() && v->data() != nullptr) {
      rebase(v, oldScratch, scratchSize, scratch_.data());
    }
  };
  fix(&Stamp);
  fix(&Raw);
  for (std::string_view& p : Params) fix(&p);
  return *this;
}

void Line::copyFrom(const Line& other) {
  Offset = other.Offset;
  Number = other.Number;
  // The bytes the views lie in: the line's own text, or the bytes it views
  // (a line as the lexer hands it on), copied either way.
  const std::string_view from =
      !other.text_.empty() || other.Raw.empty() ? std::string_view(other.text_) : other.Raw;
  text_.assign(from.data(), from.size());
  scratch_ = other.scratch_;
  Stamp = other.Stamp;
  Raw = other.Raw;
  Params = other.Params;
  auto fix = [&](std::string_view* v) {
    const char* before = v->data();
    rebase(v, from.data(), from.size(), text_.data());
    if (v->data() == before) {
      rebase(v, other.scratch_.data(), other.scratch_.size(), scratch_.data());
    }
  };
  fix(&Stamp);
  fix(&Raw);
  for (std::string_view& p : Params) fix(&p);
}

Line Line::FromText(std::string_view raw, int64_t offset, int64_t number) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  Line line;
  line.assign(raw, offset, number);
  return line;
}

void Line::assign(std::string_view raw, int64_t offset, int64_t number) {
  text_.assign(raw.data(), raw.size());
  view(text_, offset, number);
}

void Line::view(std::string_view t, int64_t offset, int64_t number) {
  Offset = offset;
  Number = number;
  Raw = t;
  std::string_view rest = t;
  Stamp = std::string_view();
  if (size_t p = doubleBlank(t); p != std::string_view::npos) {
    Stamp = t.substr(0, p);
    rest = t.substr(p);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  } else if (p = t.find('\t'); p != std::string_view::npos) {
    Stamp = t.substr(0, p);
    rest = t.substr(p + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  }
  SplitParams(rest, &scratch_, &Params);
}

Lexer Lexer::Restore(const lexer::State& state) {
  Lexer lx;
  lx.buf_ = state.Pending;
  lx.offset_ = state.Offset;
  lx.number_ = state.Number;
  lx.skipping_ = state.Skipping;
  return lx;
}

lexer::State Lexer::State() const {
  return lexer::State{std::string(pending()), offset_, number_, skipping_};
}

base::Error Lexer::Feed(std::string_view chunk, int64_t offset, LineFunc fn) {
  const int64_t end = NextOffset();
  if (offset > end) {
    return base::Errorf("%w: chunk at %d, stream ends at %d", ErrPastEnd, offset, end);
  }
  // offset <= end, so the difference fits an unsigned 64-bit value.
  const uint64_t seen = static_cast<uint64_t>(end) - static_cast<uint64_t>(offset);
  if (seen >= chunk.size()) return base::Error();
  chunk.remove_prefix(static_cast<size_t>(seen));

  if (skipping_ && start_ == buf_.size()) {
    // The rest of a dropped line passes by without being buffered.
    const char* nl = base::FindByte(chunk.data(), chunk.size(), '\n');
    if (nl == nullptr) {
      offset_ = advance(offset_, chunk.size());
      return base::Error();
    }
    const size_t skip = nl - chunk.data() + 1;
    offset_ = advance(offset_, skip);
    skipping_ = false;
    chunk.remove_prefix(skip);
    if (chunk.empty()) return drain(false, fn);
  }

  if (start_ > 0) {
    buf_.erase(0, start_);  // moves only the unterminated tail
    start_ = 0;
  }
  if (!buf_.empty() || skipping_) {
    // Complete the buffered line with the chunk's first line.
    const char* nl = base::FindByte(chunk.data(), chunk.size(), '\n');
    const size_t take = nl == nullptr ? chunk.size() : nl - chunk.data() + 1;
    buf_.append(chunk.data(), take);
    chunk.remove_prefix(take);
    if (base::Error err = drain(false, fn)) {
      buf_.append(chunk.data(), chunk.size());
      return err;
    }
    if (chunk.empty()) return base::Error();
  }
  return lexInPlace(chunk, fn);
}

base::Error Lexer::lexInPlace(std::string_view chunk, LineFunc fn) {
  // Nothing is buffered: the chunk's complete lines are read where they
  // are, and only its tail is kept.
  size_t pos = 0;
  while (pos < chunk.size()) {
    const char* p = chunk.data() + pos;
    const char* nl = base::FindByte(p, chunk.size() - pos, '\n');
    if (nl == nullptr) break;
    const size_t len = nl - p;
    const int64_t lineOffset = offset_;
    offset_ = advance(offset_, len + 1);
    pos += len + 1;
    if (len > kLineLimit) {
      ++dropped_;
      continue;
    }
    if (base::Error err = emit(std::string_view(p, len), lineOffset, fn)) {
      buf_.assign(chunk.data() + pos, chunk.size() - pos);
      return err;
    }
  }
  buf_.assign(chunk.data() + pos, chunk.size() - pos);
  return drain(false, fn);  // the tail: kept, or dropped when over the limit
}

base::Error Lexer::Flush(LineFunc fn) { return drain(true, fn); }

base::Error Lexer::drain(bool final, LineFunc fn) {
  while (start_ < buf_.size()) {
    const char* p = buf_.data() + start_;
    const size_t n = buf_.size() - start_;
    const char* nl = base::FindByte(p, n, '\n');
    if (nl == nullptr) break;
    const size_t len = nl - p;
    const int64_t lineOffset = offset_;
    offset_ = advance(offset_, len + 1);
    start_ += len + 1;
    if (skipping_) {
      skipping_ = false;  // the rest of a dropped line
      continue;
    }
    if (len > kLineLimit) {
      ++dropped_;
      continue;
    }
    if (base::Error err = emit(std::string_view(p, len), lineOffset, fn)) {
      return err;
    }
  }

  const size_t n = buf_.size() - start_;
  if (n > kLineLimit || (skipping_ && n > 0)) {
    if (!skipping_) ++dropped_;
    skipping_ = true;
    offset_ = advance(offset_, n);
    buf_.clear();  // keeps its capacity for the rest of the line
    start_ = 0;
  } else if (final && n > 0) {
    const int64_t lineOffset = offset_;
    offset_ = advance(offset_, n);
    std::string last = std::move(buf_);
    buf_ = std::string();
    start_ = 0;
    return emit(std::string_view(last).substr(last.size() - n), lineOffset, fn);
  } else if (n == 0) {
    buf_.clear();
    start_ = 0;
    if (buf_.capacity() > kReleaseCapacity) buf_ = std::string();
  }
  return base::Error();
}

base::Error Lexer::emit(std::string_view bytes, int64_t offset, LineFunc fn) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.empty()) return base::Error();
  if (number_ < INT64_MAX) ++number_;
  line_.line.view(bytes, offset, number_);
  return fn(line_.line);
}

}  // namespace qv::lexer
