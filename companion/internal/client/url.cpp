// API addresses: what base::ParseURL reads, limited to
//   scheme "://" [userinfo "@"] host [":" port] [path] ["?" query] ["#" fragment]
// (a scheme and a host are required); escapes for path segments and
// queries in the form Go's net/url writes them.
#include "companion/internal/client/url.h"

#include "base/ascii.h"
#include "base/format.h"
#include "base/url.h"

namespace qv::client {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool unreserved(unsigned char c) {
  return isAlpha(char(c)) || isDigit(char(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string escape(std::string_view s, bool segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = unreserved(c);
    if (segment && !keep) {
      keep = c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    }
    if (keep) {
      out.push_back(char(c));
    } else if (!segment && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The part of `rest` before the first of `stops`, removed from `rest`.
std::string_view cut(std::string_view* rest, std::string_view stops) {
  size_t at = rest->find_first_of(stops);
  std::string_view head = rest->substr(0, at);
  rest->remove_prefix(at == std::string_view::npos ? rest->size() : at);
  return head;
}

}  // namespace

std::string Url::Origin() const {
  std::string p = Port;
  if (p.empty()) p = Scheme == "https" ? "443" : Scheme == "http" ? "80" : "";
  return Scheme + "://" + Host + ":" + p;
}

std::string Url::String() const {
  std::string out = Scheme + "://";
  if (!Userinfo.empty()) out += Userinfo + "@";
  out += Host;
  if (!Port.empty()) out += ":" + Port;
  out += Path;
  if (!Query.empty()) out += "?" + Query;
  return out;
}

base::Result<Url> ParseUrl(std::string_view text) {
  auto parsed = base::ParseURL(text);
  if (!parsed) return base::Fail(parsed.error());
  // "http://:80/" has an authority but no host name, which no request can
  // be sent to nor `String` write back.
  if (parsed->Scheme.empty() || parsed->Hostname().empty()) {
    return base::Fail(base::Errorf("parse %q: missing scheme and host", text));
  }
  Url u;
  u.Scheme = parsed->Scheme;
  u.Userinfo = parsed->Userinfo;
  std::string hostname = base::LowerASCII(parsed->Hostname());
  u.Host = parsed->Host.starts_with("[") ? "[" + hostname + "]" : hostname;
  u.Port = parsed->Port();
  u.Path = parsed->Path;
  u.Query = parsed->RawQuery;
  return u;
}

base::Result<Url> ResolveUrl(const Url& from, std::string_view location) {
  if (location.find("://") != std::string_view::npos &&
      location.find("://") < location.find_first_of("/?#")) {  // a URL, not a file path
    return ParseUrl(location);
  }
  if (location.starts_with("//")) return ParseUrl(from.Scheme + ":" + std::string(location));
  Url u = from;
  std::string_view rest = location;
  std::string_view path = cut(&rest, "?#");
  u.Query.clear();
  if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
    u.Query = std::string(cut(&rest, "#"));
  }
  if (path.starts_with("/")) {
    u.Path = std::string(path);
  } else if (!path.empty()) {
    size_t slash = u.Path.rfind('/');  // a URL's path, not a file path
    u.Path = (slash == std::string::npos ? "/" : u.Path.substr(0, slash + 1)) + std::string(path);
  }
  return ParseUrl(u.String());
}

std::string PathEscape(std::string_view segment) { return escape(segment, true); }

std::string QueryEncode(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const std::string& v : list) {
      if (!out.empty()) out += "&";
      out += escape(key, false) + "=" + escape(v, false);
    }
  }
  return out;
}

}  // namespace qv::client
