// The line lexer: turns the growing byte stream of one combat log into
// numbered lines, each with the stream offset of its first byte, its
// timestamp text and its comma-separated params (param 0 is the event name).
//
//   lexer::Lexer lx = lexer::New();
//   base::Error err = lx.Feed(chunk, offset, [&](const lexer::Line& line) {
//     return handle(line.Stamp, line.Params);   // base::Error() to go on
//   });
//
// Bytes arrive in chunks of any size at any split point; a line is handed on
// once its line feed has arrived, or by `Flush` at the end of the stream.
// Chunks may overlap what was fed already (only the new bytes count) but may
// not start past the stream end (`ErrPastEnd`). A line whose bytes before its
// line feed exceed `kLineLimit` is dropped whole and counted in `Dropped`,
// however the chunks fall; its bytes still advance the offsets.
//
// The lexer does no I/O, holds no locks and keeps no time. A `Lexer` is used
// by one caller at a time.
//
// May use: base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::lexer {

// A line whose bytes before its line feed exceed this many is dropped.
inline constexpr size_t kLineLimit = 1'048'576;
// An empty pending buffer whose capacity exceeds this many bytes is released.
inline constexpr size_t kReleaseCapacity = 65'536;

// The fixed error of a chunk that starts past the stream end, returned
// wrapped as "lexer: chunk starts past the end of the stream: chunk at %d,
// stream ends at %d"; test it with `err.Is(ErrPastEnd)`.
extern const base::Error ErrPastEnd;

// One lexed line. `Stamp`, `Params` and `Raw` are views: a line the lexer
// hands on views the bytes it is lexing (the chunk being fed, or its own
// buffer of the bytes before it) and params whose quotes were removed,
// which it keeps in the line's own scratch buffer; nothing of the line is
// copied. A copy owns its text: copying a `Line` copies the bytes `Raw`
// views into the copy's own storage and re-points the views that lie in
// them (and in the scratch buffer) there; views that point elsewhere (set
// by hand) are kept as they are. A line made by `FromText` owns its text
// too.
//
// A line handed to a line function is valid only during that call: the
// bytes it views go on (the chunk is the caller's, the buffer is reused)
// and the lexer reuses the line for the next one. Copy it to keep it.
struct Line {
  int64_t Offset = 0;                    // stream offset of the line's first byte
  int64_t Number = 0;                    // 1-based among the lines handed on
  std::string_view Stamp;                // timestamp text; empty when the line has none
  std::vector<std::string_view> Params;  // never empty; [0] is the event name
  std::string_view Raw;                  // the line without its line feed and one trailing CR

  Line() = default;
  Line(const Line& other);
  Line(Line&& other) noexcept;
  Line& operator=(const Line& other);
  Line& operator=(Line&& other) noexcept;

  // A line lexed from `raw` (the text of one line, without its line feed;
  // one trailing carriage return is removed), as the lexer would hand it on.
  // For tests and for callers that hold a single line of text.
  static Line FromText(std::string_view raw, int64_t offset = 0, int64_t number = 1);

 private:
  friend class Lexer;
  // Fills the line from `raw`, which it views: splits stamp and params.
  void view(std::string_view raw, int64_t offset, int64_t number);
  // The same, over a copy of `raw` that the line owns.
  void assign(std::string_view raw, int64_t offset, int64_t number);
  void copyFrom(const Line& other);

  std::string text_;     // the owned raw text, when the line owns it
  std::string scratch_;  // unquoted params that are not slices of the raw text
};

// The line function's type: a cheap, non-owning reference to any callable
// `base::Error(const Line&)`. The callable must outlive the call it is passed
// to (a lambda written in the argument list does).
class LineFunc {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, LineFunc> &&
           std::is_invocable_r_v<base::Error, F&, const Line&>)
      LineFunc(F&& fn)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&fn))),
        call_([](void* object, const Line& line) -> base::Error {
          return (*static_cast<std::remove_reference_t<F>*>(object))(line);
        }) {}

  base::Error operator()(const Line& line) const { return call_(object_, line); }

 private:
  void* object_;
  base::Error (*call_)(void*, const Line&);
};

// The saved form of a lexer. The session writes `Pending` (standard base64
// with padding), `Offset` and `Number` as the JSON keys "pending", "offset"
// and "number", and `Skipping` only when it is true.
struct State {
  std::string Pending;    // the unterminated tail
  int64_t Offset = 0;     // stream offset of the first pending byte
  int64_t Number = 0;     // number of the last line handed on
  bool Skipping = false;  // the rest of an over-long line is being dropped

  friend bool operator==(const State&, const State&) = default;
};

class Lexer {
 public:
  // An empty lexer at offset 0 with line number 0 (see also `New`).
  Lexer() = default;

  // A lexer continuing from a saved state: its pending bytes, offset, number
  // and skipping flag, with a dropped count of 0.
  static Lexer Restore(const lexer::State& state);

  // The saved form: a copy of the pending bytes, the offset, the number and
  // the skipping flag.
  lexer::State State() const;

  // Appends the chunk's new bytes (the chunk starts at stream offset
  // `offset`) and hands every line they complete to `fn`, in stream order.
  // Bytes before the stream end were seen already and are skipped.
  // Errors: the wrapped `ErrPastEnd` when `offset` > `NextOffset()` (nothing
  // changes); an error of `fn`, returned unchanged (that line counts as
  // consumed, the lines after it stay pending for the next Feed or Flush).
  // REQUIRES: `fn` does not call back into this lexer.
  [[nodiscard]] base::Error Feed(std::string_view chunk, int64_t offset, LineFunc fn);

  // Hands on every complete line still pending and then the unterminated
  // last line (nothing of an over-long line being dropped). Called once, at
  // the end of the stream. Errors: an error of `fn`, returned unchanged.
  [[nodiscard]] base::Error Flush(LineFunc fn);

  // How many over-long lines were dropped (each line counts once).
  int64_t Dropped() const { return dropped_; }

  // The stream end: the offset at which the next new byte is expected.
  int64_t NextOffset() const { return advance(offset_, buf_.size() - start_); }

 private:
  base::Error drain(bool final, LineFunc fn);
  base::Error lexInPlace(std::string_view chunk, LineFunc fn);
  base::Error emit(std::string_view bytes, int64_t offset, LineFunc fn);
  // a + n, saturated (a restored state may hold any offset).
  static int64_t advance(int64_t a, size_t n) {
    int64_t r;
    if (n > static_cast<size_t>(INT64_MAX) ||
        __builtin_add_overflow(a, static_cast<int64_t>(n), &r)) {
      return INT64_MAX;
    }
    return r;
  }
  std::string_view pending() const { return std::string_view(buf_).substr(start_); }

  std::string buf_;     // pending bytes are buf_[start_:]
  size_t start_ = 0;    // read cursor: bytes before it are consumed
  int64_t offset_ = 0;  // stream offset of buf_[start_]
  int64_t number_ = 0;
  bool skipping_ = false;
  int64_t dropped_ = 0;
  // Reused for every line handed on; between calls its views are stale, so
  // a copy of the lexer starts with a line of its own.
  struct LineSlot {
    Line line;
    LineSlot() = default;
    LineSlot(const LineSlot&) {}
    LineSlot& operator=(const LineSlot&) { return *this; }
    LineSlot(LineSlot&&) = default;
    LineSlot& operator=(LineSlot&&) = default;
  } line_;
};

// An empty lexer at offset 0 with line number 0.
inline Lexer New() { return Lexer(); }

// `Lexer::Restore`.
inline Lexer Restore(const State& state) { return Lexer::Restore(state); }

// Splits `text` at the commas that stand outside double quotes and outside
// brackets ( ( ) [ ] ). Double quotes are removed; inside quotes a backslash
// makes the next byte literal and is itself removed; brackets and spaces stay
// in the params. The result has one more param than there are separating
// commas (an empty text gives one empty param). A quote left open runs to
// the end of the text.
//
// The views point into `text` or into `*scratch` (cleared first, used for
// params whose quotes were removed); they are valid while both stay
// unchanged. Appends to `*out` (cleared first).
void SplitParams(std::string_view text, std::string* scratch, std::vector<std::string_view>* out);

// The same, as owned texts (convenient where speed does not matter).
std::vector<std::string> SplitParams(std::string_view text);

}  // namespace qv::lexer
