// A request's head as the first bytes of a connection hold it, read before
// the HTTP library sees any of it: whether it is all there, within the
// limit, well formed, and what it asks. Internal to localhttp.
//
//   internal::Scan s = internal::ScanHead(peeked, opts.MaxHead);
//   if (s.Status != 0) refuse(s.Status);      // 400, 414 or 431
//   else if (s.Whole) screen(s.Req);          // method, path, headers; no body
//
// May use: base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "companion/internal/localhttp/localhttp.h"

namespace qv::localhttp::internal {

struct Scan {
  // 0, or the status to refuse the request with: 414 for a request line
  // past the limit, 431 for a longer head, 400 for one that is not
  // well formed (a NUL in it or in its path, a bad Content-Length, ...).
  int Status = 0;
  bool Whole = false;  // the head is all there (its blank line included)
  size_t Size = 0;     // the head's bytes when Whole
  Request Req;         // when Whole: Method, Path (percent-decoded, no query), Headers
  // When Whole: the body's length its Content-Length gives (0 without
  // one), and whether a Transfer-Encoding says its length comes within it.
  uint64_t BodyLength = 0;
  bool Coded = false;
};

// Reads `bytes`, what a connection has sent so far. A head may take at
// most `maxHead` bytes, from its first byte to the end of the blank line
// that ends it; a head that has not ended within them is refused (it is
// enough to hand in `maxHead` + 1 bytes to learn that).
Scan ScanHead(std::string_view bytes, size_t maxHead);

}  // namespace qv::localhttp::internal
