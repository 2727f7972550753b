// Texts of decoded events: an 8-byte handle to immutable bytes.
//
//   event::Text name = ev.Source.Name;          // copy: 8 bytes, no allocation
//   std::string_view v = name;                  // the bytes
//   if (ev.Name == "SPELL_DAMAGE") ...
//
// A `Text` points at bytes that something else keeps: the decoder's interning
// table (GUIDs, names, spell names and every other text of a line that
// repeats) or the block of out-of-line parts of one event (raw texts and
// error messages). Every event keeps both alive for as long as it or a copy
// of it lives, so an event's texts never dangle (see event.h).
//
// `Text::Static` makes a text for constants and tests: it is interned once
// for the whole process and never freed, so never use it for log data.
// A default `Text` is the empty text.
//
// An interned text also carries its number in the table that holds it
// (`Number`: 0, 1, 2 ... in the order the table first met its texts), so
// that a caller that knows the table can key its records by number instead
// of hashing and comparing the bytes again; texts that are not interned
// (and the empty text) have `kNoNumber`.
//
// May use: base, layout, lexer.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qv::event {

// The number of a text that no interning table holds.
inline constexpr uint32_t kNoNumber = 0xFFFFFFFFu;

class Text {
 public:
  constexpr Text() noexcept : p_(kEmptyRep + 8) {}

  // The process-wide interned copy of `s`; thread-safe; never freed.
  static Text Static(std::string_view s);

  std::string_view view() const noexcept { return {p_, size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return p_; }
  size_t size() const noexcept {
    uint32_t n;
    std::memcpy(&n, p_ - 4, 4);
    return n;
  }
  bool empty() const noexcept { return size() == 0; }
  // The text's number in the interning table that holds it, or kNoNumber.
  uint32_t Number() const noexcept {
    uint32_t n;
    std::memcpy(&n, p_ - 8, 4);
    return n;
  }

  friend bool operator==(Text a, Text b) noexcept { return a.p_ == b.p_ || a.view() == b.view(); }
  friend bool operator==(Text a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(Text a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(Text a, Text b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(Text a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

  // Only for the stores that own the bytes: `p` points at bytes preceded by
  // their length and, before that, their number, each a 4-byte unsigned
  // integer.
  static Text FromRep(const char* p) noexcept { return Text(p); }

 private:
  explicit Text(const char* p) noexcept : p_(p) {}
  // The empty text: number kNoNumber, length 0.
  alignas(4) static constexpr char kEmptyRep[12] = {'\xff', '\xff', '\xff', '\xff'};
  const char* p_;
};

std::ostream& operator<<(std::ostream& os, Text t);

}  // namespace qv::event

template <>
struct std::hash<qv::event::Text> {
  size_t operator()(qv::event::Text t) const noexcept {
    return std::hash<std::string_view>()(t.view());
  }
};
