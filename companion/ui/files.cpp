// Lookup and content types of the embedded page tree.
#include "companion/ui/files.h"

#include <algorithm>

namespace qv::ui {

// The search is binary, so it depends on Files() being in ascending byte order of name; a table
// out of order would make names that are present come back as null.
const File* Find(std::string_view name) {
  auto files = Files();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const File& f, std::string_view n) { return f.name < n; });
  // The search stops at the first name not below the one asked for, which may be a different file
  // or the end.
  if (it == files.end() || it->name != name) return nullptr;
  return &*it;
}

std::string_view ContentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The length must exceed the extension's, so a bare ".js" gets the fallback type; the test
    // also keeps the subtraction from wrapping.
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace qv::ui
