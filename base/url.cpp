// URL reading: scheme ":" then "//" authority, path, "?" query, "#" fragment.
#include "base/url.h"

#include "base/format.h"

namespace qv::base {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// %q puts the text in quotes and escapes it, so a newline in the URL shows as \n in the message.
Error parseError(std::string_view text, std::string_view reason) {
  return Errorf("parse %q: %s", text, reason);
}

// Checks the port part ":digits" (or empty) after a host.
bool validPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, as there is no character left to check; Port then returns an empty string.
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = Host;
  // Colons inside brackets belong to the address, so the closing bracket ends the name here, not a
  // colon.
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    return std::string(close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1));
  }
  // Port looks for the first colon and this for the last. They agree on a parsed host because
  // ParseURL allows only digits after the first colon outside brackets.
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = Host;
  size_t from = 0;
  if (!h.empty() && h[0] == '[') {
    // Starting at the bracket skips the colons of the address: "[::1]:80" gives "80".
    from = h.find(']');
    if (from == std::string_view::npos) return "";
  }
  size_t colon = h.find(':', from);
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return Fail(parseError(text, "net/url: invalid control character in URL"));
    }
  }
  URL u;
  std::string_view rest = text;
  // The fragment is cut off first, so a "?" after "#" stays in the fragment and starts no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // The scheme.
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with one of these, so the text is read as having none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(parseError(text, "missing protocol scheme"));
      for (char s : rest.substr(0, i)) u.Scheme.push_back((s >= 'A' && s <= 'Z') ? s + 32 : s);
      rest = rest.substr(i + 1);
    }
    // Needed after a scheme too, since rest has been shortened and i no longer fits it. Any other
    // character, such as the "/" in "example.com/x", ends the search with no scheme.
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // The query and fragment are already split off, so "mailto:a@b?x=1" has the opaque part "a@b".
  if (!u.Scheme.empty() && !rest.starts_with("/")) {
    u.Opaque = std::string(rest);
    return u;
  }
  if (u.Scheme.empty()) {
    // A first path segment with a colon would read as a scheme.
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail(parseError(text, "first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    // Taken before the authority is shortened; the path keeps its leading slash.
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (slash != std::string_view::npos) authority = authority.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.Userinfo = std::string(authority.substr(0, at));
      u.HasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) {
        return Fail(parseError(text, "missing ']' in host"));
      }
      if (!validPort(authority.substr(close + 1))) {
        return Fail(
            parseError(text, Sprintf("invalid port %q after host", authority.substr(close + 1))));
      }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
      // One colon at most outside brackets: "a:b:80" names no port, and its
      // host and port would each claim a different colon.
      if (!validPort(authority.substr(colon))) {
        return Fail(
            parseError(text, Sprintf("invalid port %q after host", authority.substr(colon))));
      }
    }
    // Runs after the user information is removed, so these characters are refused in the host
    // only.
    for (char c : authority) {
      if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' ||
          c == '|' || c == '\\' || c == '^' || c == '`') {
        return Fail(
            parseError(text, Sprintf("invalid character %q in host name", std::string(1, c))));
      }
    }
    u.Host = std::string(authority);
  }
  u.Path = std::string(rest);
  return u;
}

}  // namespace qv::base
