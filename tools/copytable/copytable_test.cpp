#include "tools/copytable/copytable.h"

#include <gtest/gtest.h>

namespace qv::copytable {
namespace {

TEST(CopyTableTest, ParsesTextsAndPluralsInOrder) {
  auto table = Parse(
      "# comment\n"
      "\n"
      "joint = \" · \"\n"
      "countFights = plural n \"1 fight\" \"{n} fights\"\n"
      "footerSite = \"@SITE_HOST@\"\n"
      "quoted = \"say \\\"hi\\\" \\\\ {who}\"\r\n",
      "example.com");
  ASSERT_TRUE(table) << table.error().Message();
  ASSERT_EQ(table->size(), 4u);
  EXPECT_EQ((*table)[0].key, "joint");
  EXPECT_EQ((*table)[0].text, " · ");
  EXPECT_TRUE((*table)[1].Plural());
  EXPECT_EQ((*table)[1].count, "n");
  EXPECT_EQ((*table)[1].one, "1 fight");
  EXPECT_EQ((*table)[1].other, "{n} fights");
  EXPECT_EQ((*table)[2].text, "example.com");
  EXPECT_EQ((*table)[3].text, "say \"hi\" \\ {who}");
}

TEST(CopyTableTest, RejectsMalformedLines) {
  struct Row {
    const char* source;
    const char* error;
  } rows[] = {
      {"Title = \"x\"\n", "line 1: a key must be a lower-camel-case word"},
      {"title \"x\"\n", "line 1: key \"title\" has no \"=\""},
      {"title = \"x\n", "line 1: the text of \"title\" is missing or unclosed"},
      {"title = x\n", "line 1: the text of \"title\" is missing or unclosed"},
      {"a = \"x\"\n\na = \"y\"\n", "line 3: key \"a\" is repeated"},
      {"a = \"{1x}\"\n", "line 1: a placeholder of \"a\" is malformed"},
      {"a = \"{x\"\n", "line 1: a placeholder of \"a\" is malformed"},
      {"a = plural \"1\" \"2\"\n", "line 1: a plural form needs its placeholder name"},
      {"a = plural n \"1\"\n", "line 1: a plural form needs its text for other"},
      {"a = \"x\" \"y\"\n", "line 1: unexpected \"\\\"y\\\"\" after the text"},
      {"a = \"bad \\n escape\"\n", "line 1: the text of \"a\" is missing or unclosed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    auto table = Parse(row.source, "example.com");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().Message(), row.error);
  }
}

TEST(CopyTableTest, SiteHostDropsSchemePortAndPath) {
  EXPECT_EQ(*SiteHost("https://quorvane.com"), "quorvane.com");
  EXPECT_EQ(*SiteHost("http://127.0.0.1:8080/x"), "127.0.0.1");
  EXPECT_FALSE(SiteHost("mailto:a@b"));
}

TEST(CopyTableTest, PageScriptIsAsciiFrozenAndExported) {
  auto table = Parse("joint = \" · \"\ncountFights = plural n \"1 fight\" \"{n} <fights>\"\n", "h");
  ASSERT_TRUE(table);
  std::string js = PageScript(*table, "copy.txt");
  EXPECT_EQ(js,
            "// Generated from copy.txt by qv-copytable; do not edit.\n"
            "'use strict';\n"
            "const COPY_TEXT = Object.freeze({\n"
            "  joint: \" \\u00b7 \",\n"
            "  countFights: Object.freeze({ count: \"n\", one: \"1 fight\", other: "
            "\"{n} \\u003cfights\\u003e\" }),\n"
            "});\n"
            "if (typeof module !== 'undefined' && module.exports) {\n"
            "  module.exports = COPY_TEXT;\n"
            "}\n");
  for (char c : js) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(CopyTableTest, ProgramTextsEscapeBytesAsOctal) {
  auto table = Parse("joint = \" · \"\n", "h");
  ASSERT_TRUE(table);
  std::string cpp = ProgramTexts(*table, "copy.txt");
  EXPECT_NE(cpp.find("{\"joint\", \" \\302\\267 \", \"\", \"\", \"\"},"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("const size_t kEntryCount = 1;"), std::string::npos);
}

}  // namespace
}  // namespace qv::copytable
