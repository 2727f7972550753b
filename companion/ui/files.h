// The page tree embedded in the program: the window's page, the copy
// table, the style sheets with art and fonts, and the setup page, served
// from its root by the local HTTP API.
//
//   const ui::File* f = ui::Find("index.html");
//   if (f) answer(f->content, ui::ContentType(f->name));
//
// The bytes are compiled in at build time from the tree that the page's
// build step stages (QV_UI_TREE_DIR); every view is static.
#pragma once
#include <span>
#include <string_view>

namespace qv::ui {

struct File {
  std::string_view name;  // the path inside the tree, "/" between folders
  std::string_view content;
};

// Every file, in ascending order of name.
std::span<const File> Files();

// The file of that name, or null.
const File* Find(std::string_view name);

// The content type by the name's extension: html, js, css, json, svg,
// png, webp, woff2, ico and txt; "application/octet-stream" otherwise.
std::string_view ContentType(std::string_view name);

}  // namespace qv::ui
