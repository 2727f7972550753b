// Lookup and content types of the embedded page tree.
#include "companion/ui/tree.h"

#include <algorithm>
#include <string>

namespace qv::ui {

std::span<const base::EmbeddedFile> embeddedTree();

std::span<const base::EmbeddedFile> Files() { return embeddedTree(); }

std::optional<File> Find(std::string_view path) {
  // Only one slash is dropped: "/app.js" becomes "app.js", while "//app.js" is searched as
  // "/app.js".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name(path);
  // "/" has become empty here and turns into "index.html"; "fonts/" turns into "fonts/index.html",
  // but "fonts" is looked up as it stands.
  if (name.empty() || name.back() == '/') name += "index.html";
  auto files = Files();
  auto it = std::lower_bound(
      files.begin(), files.end(), name,
      [](const base::EmbeddedFile& f, const std::string& n) { return f.Name < n; });
  // The search yields the first name not below the wanted one, so a near miss must be rejected
  // here.
  if (it == files.end() || it->Name != name) return std::nullopt;
  // The type comes from the stored name, not the request, so "/" is answered as HTML.
  return File{it->Bytes, ContentType(it->Name)};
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
    // Matching is case-sensitive: "A.PNG" falls through to the fallback type.
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace qv::ui
