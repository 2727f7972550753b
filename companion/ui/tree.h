// The page tree embedded in the program: the window's page, the copy
// table, the style sheets with their fonts and art, and the setup page.
//
//   if (auto f = ui::Find("/app.js")) answer(f->Bytes, f->ContentType);
//   ui::Find("/")                    // index.html
//
// The bytes are compiled in at build time from the tree that the page's
// build step stages (QV_UI_TREE_DIR); every view is static and valid for
// the life of the program.
//
// May use: base, copygen.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "base/embed.h"

namespace qv::ui {

struct File {
  std::string_view Bytes;
  std::string_view ContentType;
};

// The file at `path` inside the tree, with or without a leading "/"; a
// path that ends in "/" (the root included) names its folder's index.html.
// None for anything else.
std::optional<File> Find(std::string_view path);

// Every file, in ascending order of name ("fonts/x.woff2").
std::span<const base::EmbeddedFile> Files();

// The content type by the name's extension: html, js, css, json, svg,
// png, webp, woff2, ico and txt; "application/octet-stream" otherwise.
std::string_view ContentType(std::string_view name);

}  // namespace qv::ui
