// The head as it is read here (RFC 9112, with the leniencies that the HTTP
// library behind it has too):
//
//   head         = *( CRLF ) request-line *( field-line ) CRLF
//   request-line = method SP target SP "HTTP/1." ( "0" / "1" ) CRLF
//   field-line   = name ":" OWS value OWS CRLF
//
// where a CRLF may be a bare LF, method and name are tokens, the target
// holds no blank or control byte, and a value no control byte but tab.
// Refused with 400: anything else, a NUL anywhere in the head or decoded
// from the path ("%00"), a line folded onto the one before, a
// Content-Length that is not digits, or that is sent twice. The limit
// counts every byte from the first to the end of the blank line.
#include "companion/internal/localhttp/internal/head.h"

#include <string>
#include <vector>

#include "base/ascii.h"

namespace qv::localhttp::internal {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool isToken(std::string_view s) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kMarks.find(c) == kNone) return false;
  }
  return true;
}

// A target: visible bytes only (and any byte past ASCII).
bool isTarget(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A field value: no control byte but tab.
bool isValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target's path (what precedes "?"), "%XX" turned into its byte; a
// "%" that two hex digits do not follow stands for itself. False when a
// NUL comes out.
bool decodePath(std::string_view target, std::string* out) {
  target = target.substr(0, target.find('?'));
  out->clear();
  out->reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    int hi = -1, lo = -1;
    if (target[i] == '%' && i + 2 < target.size() && (hi = hexDigit(target[i + 1])) >= 0 &&
        (lo = hexDigit(target[i + 2])) >= 0) {
      const char c = static_cast<char>(hi * 16 + lo);
      if (c == '\0') return false;
      out->push_back(c);
      i += 2;
      continue;
    }
    out->push_back(target[i]);
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Scan ScanHead(std::string_view bytes, size_t maxHead) {
  Scan s;
  size_t at = 0;
  // Blank lines before the request line are passed over (and counted).
  for (;;) {
    if (at < bytes.size() && bytes[at] == '\n') {
      ++at;
    } else if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') {
      at += 2;
    } else {
      break;
    }
  }
  std::string_view requestLine;
  bool haveRequestLine = false;
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t nl = bytes.find('\n', at);
    if (nl == kNone || nl + 1 > maxHead) {
      // Not ended (yet): past the limit it never will be in time.
      if (nl != kNone || bytes.size() > maxHead) s.Status = haveRequestLine ? 431 : 414;
      return s;
    }
    std::string_view line = bytes.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = nl + 1;
    if (!haveRequestLine) {
      requestLine = line;
      haveRequestLine = true;
    } else if (line.empty()) {
      break;
    } else {
      fields.push_back(line);
    }
  }
  s.Size = at;
  s.Status = 400;  // until the head reads well
  if (bytes.substr(0, s.Size).find('\0') != kNone) return s;

  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == kNone ? kNone : requestLine.find(' ', sp1 + 1);
  if (sp2 == kNone) return s;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || !isTarget(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return s;
  }
  s.Req.Method = std::string(method);
  if (!decodePath(target, &s.Req.Path)) return s;

  bool haveLength = false;
  for (std::string_view field : fields) {
    const size_t colon = field.find(':');
    if (colon == kNone) return s;  // also a line folded onto the last
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimBlanks(field.substr(colon + 1));
    if (!isToken(name) || !isValue(value)) return s;
    if (base::EqualFoldASCII(name, "Content-Length")) {
      if (haveLength || !isDigits(value)) return s;
      haveLength = true;
      for (char c : value) s.BodyLength = s.BodyLength * 10 + static_cast<uint64_t>(c - '0');
    }
    if (base::EqualFoldASCII(name, "Transfer-Encoding")) s.Coded = true;
    s.Req.Headers.emplace_back(name, value);
  }
  s.Status = 0;
  s.Whole = true;
  return s;
}

}  // namespace qv::localhttp::internal
