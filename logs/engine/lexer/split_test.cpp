#include <gtest/gtest.h>

#include <random>

#include "logs/engine/lexer/lexer.h"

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

// The splitting rules read byte by byte, as plainly as they are stated.
std::vector<std::string> referenceSplit(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool inQuotes = false, escape = false;
  int depth = 0;
  for (char c : text) {
    if (escape) {
      cur += c;
      escape = false;
    } else if (inQuotes && c == '\\') {
      escape = true;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (inQuotes) {
      cur += c;
    } else if (c == '(' || c == '[') {
      cur += c;
      ++depth;
    } else if (c == ')' || c == ']') {
      cur += c;
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

TEST(SplitParamsTest, MatchesTheByteRulesOnRandomTexts) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefgh,,,,\"()[]\\ ";
  std::string scratch;
  std::vector<std::string_view> views;
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 90, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(text);
    SplitParams(text, &scratch, &views);
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), referenceSplit(text));
  }
  // Long plain stretches with few special bytes, across many 64-byte
  // blocks of the scan.
  const std::string sparse =
      "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz,\\\"()[]";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 400, ' ');
    for (char& c : text) c = rng() % 8 == 0 ? sparse[rng() % sparse.size()] : 'x';
    SCOPED_TRACE(text);
    SplitParams(text, &scratch, &views);
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), referenceSplit(text));
  }
  // Lines of the usual shape: plain params and whole quoted ones (commas,
  // brackets and spaces inside), lengths across block ends, now and then
  // one byte changed to a special one, so that both the common path and
  // its way out to the byte rules are taken.
  const std::string inside = "ab ,()[]x";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int params = static_cast<int>(rng() % 40);
    for (int p = 0; p < params; ++p) {
      if (p > 0) text += ',';
      const size_t len = rng() % 12;
      if (rng() % 3 == 0) {
        text += '"';
        for (size_t k = 0; k < len; ++k) text += inside[rng() % inside.size()];
        text += '"';
      } else {
        for (size_t k = 0; k < len; ++k) text += rng() % 7 == 0 ? ')' : char('0' + rng() % 10);
      }
    }
    if (!text.empty() && rng() % 4 == 0) text[rng() % text.size()] = "\\\"([,"[rng() % 5];
    SCOPED_TRACE(text);
    SplitParams(text, &scratch, &views);
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), referenceSplit(text));
  }
  // Lines of hundreds of params (combatant lines, long groups): more
  // params than one 64-byte block gives, many times over.
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int params = 60 + static_cast<int>(rng() % 600);
    for (int p = 0; p < params; ++p) {
      if (p > 0) text += ',';
      if (rng() % 4 == 0) {
        text += "\"";
        text += std::string(rng() % 3, 'q');
        text += '"';
      } else {
        text += std::string(rng() % 3, char('0' + rng() % 10));
      }
    }
    SCOPED_TRACE(text);
    SplitParams(text, &scratch, &views);
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), referenceSplit(text));
  }
}

}  // namespace
}  // namespace qv::lexer
