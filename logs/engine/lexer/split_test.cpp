#include "logs/engine/lexer/lexer.h"

#include <gtest/gtest.h>

namespace qv::lexer {
namespace {

TEST(SplitParamsTest, Table) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a,b", {"a", "b"}},
      {" a , b ", {" a ", " b "}},
      // A word, a quoted part with a comma, a bracketed list with commas and
      // nested parentheses, a trailing comma.
      {"word,\"x, y\",[(1,2),(3,[4,5])],", {"word", "x, y", "[(1,2),(3,[4,5])]", ""}},
      // Escapes inside quotes; a backslash outside quotes is ordinary.
      {"\"a\\\"b\",c\\d,\"e\\\\f\"", {"a\"b", "c\\d", "e\\f"}},
      // A stray close bracket at depth 0 keeps the depth at 0.
      {"a),b],c", {"a)", "b]", "c"}},
      // Quotes in the middle of a param, and brackets inside quotes.
      {"x\"y,z\"w,\"(\",q", {"xy,zw", "(", "q"}},
      // A quote left open runs to the end.
      {"a,\"b,c", {"a", "b,c"}},
      // A quoted text followed by more bytes is one param.
      {"\"ab\"cd,e", {"abcd", "e"}},
      {"\"\",\"\"", {"", ""}},
      // An unclosed bracket swallows the rest.
      {"[a,b,c", {"[a,b,c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SplitParams(row.text), row.want);
  }
}

TEST(SplitParamsTest, ViewsPointIntoTextOrScratch) {
  const std::string text = "plain,\"quoted\",\"esc\\\"aped\"";
  std::string scratch = "old contents";
  std::vector<std::string_view> out = {"stale"};
  SplitParams(text, &scratch, &out);
  ASSERT_EQ(out.size(), 3u);
  auto inText = [&](std::string_view v) {
    return v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size();
  };
  EXPECT_TRUE(inText(out[0]));
  EXPECT_TRUE(inText(out[1]));  // no copy for a whole quoted param
  EXPECT_FALSE(inText(out[2]));
  EXPECT_EQ(out[2], "esc\"aped");
}

}  // namespace
}  // namespace qv::lexer
