// Path names: the working and temporary folders, the clean, absolute and
// resolved forms on std::filesystem; splits, joins and comparisons by the
// rules of a path style.
//
//   root length (Windows)   "\\?\UNC\s\sh\" | "\\?\C:\" | "\\?\" | "\\.\"
//                           | "\\s\sh\" | "C:\" | "C:" | "\" ; else 0
//   root length (Posix)     "/" ; else 0
//   ParentDir               trailing separators off, the last element off,
//                           the separators before it off (never the root's)
//   SamePath                both cleaned to one form, then compared
#include "companion/platform/fileid/pathname.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/casefold.h"
#include "base/format.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// The host's own form of a std::filesystem path.
std::string hostForm(const fs::path& p) {
#ifdef _WIN32
  fs::path native = p;
  return native.make_preferred().string();
#else
  return p.string();
#endif
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the element that begins at `at`.
size_t elementEnd(std::string_view p, size_t at, PathStyle style) {
  while (at < p.size() && !IsPathSeparator(p[at], style)) at++;
  return at;
}

// A share's root from `at` on ("server\share\"): its length to the end of
// the share's name and the separator after it.
size_t shareEnd(std::string_view p, size_t at, PathStyle style) {
  size_t end = elementEnd(p, at, style);                    // the server
  if (end < p.size()) end = elementEnd(p, end + 1, style);  // the share
  if (end < p.size()) end++;
  return end;
}

// How many leading characters of `p` are its root: the part no split may
// take apart.
size_t rootLength(std::string_view p, PathStyle style) {
  if (style == PathStyle::kPosix) return !p.empty() && p[0] == '/' ? 1 : 0;
  auto sep = [&](size_t i) { return i < p.size() && IsPathSeparator(p[i], style); };
  if (sep(0) && sep(1)) {
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && sep(3)) {
      std::string_view rest = p.substr(4);
      if (rest.size() >= 4 && base::EqualFold(rest.substr(0, 3), "UNC") && sep(7))
        return shareEnd(p, 8, style);
      if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') return sep(6) ? 7 : 6;
      return 4;
    }
    return shareEnd(p, 2, style);
  }
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return sep(2) ? 3 : 2;
  return sep(0) ? 1 : 0;
}

// `p` without its trailing separators, its root left whole.
std::string_view trimTrailing(std::string_view p, PathStyle style) {
  size_t root = rootLength(p, style);
  size_t end = p.size();
  while (end > root && IsPathSeparator(p[end - 1], style)) end--;
  return p.substr(0, end);
}

// One form of `p` for comparisons: the root in one form, every separator
// the style's own, repeated ones and "." elements gone, ".." taken back
// where an element stands before it, no trailing separator; on Windows
// case-folded and without a long-path prefix.
std::string comparable(std::string_view p, PathStyle style) {
  std::string s = NativePath(p, style);
  if (style == PathStyle::kWindows) {
    if (s.size() >= 8 && s.starts_with("\\\\?\\") && base::EqualFold(s.substr(4, 4), "UNC\\")) {
      s = "\\\\" + s.substr(8);
    } else if (s.size() >= 6 && s.starts_with("\\\\?\\") && isLetter(s[4]) && s[5] == ':') {
      s = s.substr(4);
    }
    s = base::FoldText(s);
  }
  size_t root = rootLength(s, style);
  std::string out = s.substr(0, root);
  std::vector<std::string_view> elems;
  std::string_view rest = std::string_view(s).substr(root);
  for (size_t at = 0; at <= rest.size();) {
    size_t end = elementEnd(rest, at, style);
    std::string_view e = rest.substr(at, end - at);
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (root == 0) {
        elems.push_back(e);  // above a relative path's start: kept
      }
    } else if (!e.empty() && e != ".") {
      elems.push_back(e);
    }
    at = end + 1;
  }
  const char separator = PathSeparator(style);
  for (size_t i = 0; i < elems.size(); i++) {
    if (i > 0) out.push_back(separator);
    out.append(elems[i]);
  }
  return out;
}

}  // namespace

std::string WorkingDir() {
  std::error_code ec;
  std::string cwd = hostForm(fs::current_path(ec));
  return ec ? std::string() : cwd;
}

std::string TempDir() {
  std::error_code ec;
  std::string temp = hostForm(fs::temp_directory_path(ec));
  return ec ? std::string() : temp;
}

std::string CleanPath(const std::string& p) { return hostForm(fs::path(p).lexically_normal()); }

std::string AbsolutePath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) abs = fs::path(p);
  return hostForm(abs.lexically_normal());
}

base::Result<std::string> ResolvedPath(const std::string& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(p), ec);
  if (ec) return base::Fail(base::Errorf("resolve %s: %s", p, ec.message()));
  return hostForm(real);
}

bool IsRootPath(const std::string& p) {
  fs::path path(p);
  return path == path.root_path() || !path.has_relative_path();
}

bool IsPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char PathSeparator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

std::string JoinPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string out(dir);
  if (!out.empty() && !IsPathSeparator(out.back(), style)) out.push_back(PathSeparator(style));
  out.append(NativePath(name, style));
  return out;
}

std::string ParentDir(std::string_view p, PathStyle style) {
  p = trimTrailing(p, style);
  const size_t root = rootLength(p, style);
  size_t end = p.size();
  while (end > root && !IsPathSeparator(p[end - 1], style)) end--;
  while (end > root && IsPathSeparator(p[end - 1], style)) end--;
  return std::string(p.substr(0, end));
}

std::string BaseName(std::string_view p, PathStyle style) {
  p = trimTrailing(p, style);
  const size_t root = rootLength(p, style);
  size_t start = p.size();
  while (start > root && !IsPathSeparator(p[start - 1], style)) start--;
  return std::string(p.substr(start));
}

std::string NativePath(std::string_view p, PathStyle style) {
  std::string out(p);
  if (style == PathStyle::kWindows) {
    for (char& c : out)
      if (c == '/') c = '\\';
  }
  return out;
}

bool SamePath(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() || b.empty()) return false;
  return comparable(a, style) == comparable(b, style);
}

bool PathContains(std::string_view folder, std::string_view path, PathStyle style) {
  if (folder.empty() || path.empty()) return false;
  const std::string f = comparable(folder, style);
  const std::string p = comparable(path, style);
  if (p == f) return true;
  if (f.empty() || p.size() <= f.size() || !p.starts_with(f)) return false;
  return IsPathSeparator(f.back(), style) || IsPathSeparator(p[f.size()], style);
}

}  // namespace qv::platform
