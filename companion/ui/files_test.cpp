/*
 * Checks the embedded tree through its public lookups: that the table is in the order Find's
 * binary search needs, that the generated copy script is in it while its text source is not, and
 * that extensions map to their content types.
 */
#include "companion/ui/files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::ui {
namespace {

TEST(Files, TheTreeIsEmbeddedSortedWithoutTheCopySource) {
  auto files = Files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const File& a, const File& b) { return a.name < b.name; }));
  const File* gen = Find("copy_gen.js");
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(gen, nullptr);
  EXPECT_NE(gen->content.find("COPY_TEXT"), std::string_view::npos);
  EXPECT_EQ(Find("copy/copy.txt"), nullptr);
  EXPECT_EQ(Find("copy.txt"), nullptr);
  EXPECT_EQ(Find("nothing.js"), nullptr);
}

TEST(Files, ContentTypes) {
  struct Row {
    const char* name;
    const char* type;
  } rows[] = {
      {"index.html", "text/html; charset=utf-8"},   {"app.js", "text/javascript; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},    {"fonts/a.woff2", "font/woff2"},
      {"art/x.svg", "image/svg+xml"},               {"art/x.webp", "image/webp"},
      {"blob", "application/octet-stream"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ContentType returns a string_view, so this compares characters, not pointers.
    EXPECT_EQ(ContentType(r.name), r.type);
  }
}

}  // namespace
}  // namespace qv::ui
