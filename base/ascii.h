// Byte-wise ASCII helpers for protocol and file-format texts (HTTP
// headers, URLs, feed fields, .toc lines, combat-log fields): trimming a
// chosen set of ASCII spaces, changing or ignoring the case of A-Z only,
// and counting a byte (the lines of a chunk).
// Every other byte, UTF-8 included, is kept as it is; for the case of
// names and other user texts see casefold.h.
//
//   std::string_view v = base::TrimASCII("  Cache-Control \r\n");  // "Cache-Control"
//   std::string_view h = base::TrimASCII(line, base::kSpaceTabCRLF);
//   bool same = base::EqualFoldASCII("Content-Type", "content-type");  // true
//   size_t lines = base::CountByte(chunk, '\n');
//
// Callers that trim differently say which bytes they trim: the full ASCII
// set (the default), space, tab, CR and LF only, or another set.
//
// May use: no other component.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace qv::base {

// The ASCII white-space bytes: space, tab, LF, CR, vertical tab, form feed.
inline constexpr std::string_view kASCIISpace = " \t\n\r\v\f";
// Space, tab, CR and LF: the blanks of HTTP and of text files.
inline constexpr std::string_view kSpaceTabCRLF = " \t\r\n";
// Space and tab: the blanks inside a header line.
inline constexpr std::string_view kSpaceTab = " \t";

// Whether `c` is one of kASCIISpace.
inline bool IsASCIISpace(char c) { return c != '\0' && kASCIISpace.find(c) != kASCIISpace.npos; }

// `s` without the bytes of `set` at its start, at its end, or at both
// ends. The result is a view into `s`.
// Inline: parsers call them per field.
inline std::string_view TrimLeftASCII(std::string_view s, std::string_view set = kASCIISpace) {
  const size_t b = s.find_first_not_of(set);
  return b == std::string_view::npos ? s.substr(s.size()) : s.substr(b);
}
inline std::string_view TrimRightASCII(std::string_view s, std::string_view set = kASCIISpace) {
  const size_t e = s.find_last_not_of(set);
  return e == std::string_view::npos ? s.substr(0, 0) : s.substr(0, e + 1);
}
inline std::string_view TrimASCII(std::string_view s, std::string_view set = kASCIISpace) {
  return TrimRightASCII(TrimLeftASCII(s, set), set);
}

// `s` with A-Z turned into a-z; every other byte unchanged.
std::string LowerASCII(std::string_view s);

// Whether `a` and `b` are equal when A-Z and a-z are taken as the same.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// How many bytes of `s` are `c`. Counted in runs of byte-sized counters,
// which the compiler turns into vector code (std::count widens every
// comparison to a 64-bit count and runs a few times slower on long texts).
size_t CountByte(std::string_view s, char c);

// The first byte `c` of the `n` bytes at `p`, or null. It is memchr but
// on Windows, whose C runtime (msvcrt) looks at a byte at a time while a
// combat log's every line end is found with it: there it compares 16
// bytes at a time.
#ifdef _WIN32
const char* FindByte(const char* p, size_t n, char c);
#else
inline const char* FindByte(const char* p, size_t n, char c) {
  return static_cast<const char*>(std::memchr(p, c, n));
}
#endif

}  // namespace qv::base
