/*
 * Checks the embedded page tree as a request would see it: the table's order, which Find's binary
 * search depends on, the pages and scripts that must be present, and the copy source that must not
 * be. Paths are tried with and without the leading slash, and content types are checked by
 * extension.
 */
#include "companion/ui/tree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::ui {
namespace {

TEST(Tree, ThePageIsEmbeddedSortedWithoutTheCopySource) {
  auto files = Files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(
      files.begin(), files.end(),
      [](const base::EmbeddedFile& a, const base::EmbeddedFile& b) { return a.Name < b.Name; }));
  for (const char* name : {"index.html", "app.js", "copy.js", "copy_gen.js", "format.js",
                           "icons.js", "styles.css", "tokens.css", "install.html", "install.js"}) {
    // Names the file in a failure message, since the expectation below reads the same on each
    // pass.
    SCOPED_TRACE(name);
    EXPECT_TRUE(Find(name).has_value());
  }
  auto gen = Find("/copy_gen.js");
  ASSERT_TRUE(gen.has_value());
  EXPECT_NE(gen->Bytes.find("COPY_TEXT"), std::string_view::npos);
  EXPECT_EQ(Find("/")->Bytes, Find("index.html")->Bytes);
  EXPECT_FALSE(Find("copy/copy.txt").has_value());
  EXPECT_FALSE(Find("copy.txt").has_value());
  EXPECT_FALSE(Find("nothing.js").has_value());
  bool font = false;
  // Looks for a font by suffix, so the test does not depend on a particular font's name.
  for (const auto& f : files) font = font || f.Name.ends_with(".woff2");
  EXPECT_TRUE(font);
}

TEST(Tree, ContentTypes) {
  struct Row {
    const char* name;
    const char* type;
  } rows[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},
      {"fonts/a.woff2", "font/woff2"},
      {"art/x.svg", "image/svg+xml"},
      {"art/x.webp", "image/webp"},
      {"blob", "application/octet-stream"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ContentType(r.name), r.type);
  }
}

}  // namespace
}  // namespace qv::ui
