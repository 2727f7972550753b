/*
 * Checks the reader, the writer of string literals and deep comparison by parsing small Lua texts
 * built in place. A case mostly follows one path: parse, assert that the result holds a value,
 * fetch a name through the top helper, then compare kinds, entries and exact error messages. The
 * assertion has to come first, because a failed parse has no globals to dereference. Values and
 * tables fetched this way point into the storage of the parsed result, so that result must stay in
 * scope while they are used.
 */
#include "companion/internal/addon/lua.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv::addon {
namespace {

// A missing name gives a static absent value instead of a read through end(). A name assigned nil
// also has the kind kAbsent, so a test that must tell the two apart uses count. The reference
// points into the globals' storage when the name is found.
const Value& top(const Globals& g, const std::string& name) {
  static const Value absent;
  auto it = g.find(name);
  return it == g.end() ? absent : it->second;
}

TEST(ParseLua, EmptyAndCommentsOnly) {
  // An unclosed block comment runs to the end of the text without an error.
  for (std::string text : {"", " \t\r\n", "-- one\n--[[ block\n ]] -- tail", "--[[ no end",
                           "--[==[ leveled is a line comment\n"}) {
    SCOPED_TRACE(text);
    auto g = ParseLua(text);
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_TRUE(g->empty());
  }
}

TEST(ParseLua, KeyedAndPositionalEntries) {
  // The explicit [1] goes to Fields under the text "1" and takes no positional place, so 'b' is
  // item 0 although Lua would store both at index 1.
  auto g = ParseLua("X = { [1] = 'a', 'b', ['k'] = true, n = 2.5 }");
  ASSERT_TRUE(g) << g.error().Message();
  const Value& x = top(*g, "X");
  ASSERT_TRUE(x.IsTable());
  const Table& t = *x.Table;
  EXPECT_EQ(t.Get("1"), "a");
  ASSERT_NE(t.Find("k"), nullptr);
  EXPECT_EQ(t.Find("k")->Kind, ValueKind::kBool);
  EXPECT_TRUE(t.Find("k")->Boolean);
  EXPECT_EQ(t.Find("n")->Number, 2.5);
  ASSERT_EQ(t.Items().size(), 1u);
  EXPECT_EQ(t.Items()[0].Text(), "b");
  EXPECT_EQ(t.Fields().size(), 3u);
}

TEST(ParseLua, SeparatorsAreOptional) {
  // A trailing comma adds no entry, and white space alone is enough to part two values.
  for (std::string text : {"X = {1, 2, 3}", "X = {1; 2; 3,}", "X = {1 2 3}"}) {
    SCOPED_TRACE(text);
    auto g = ParseLua(text);
    ASSERT_TRUE(g) << g.error().Message();
    const Table& t = *top(*g, "X").Table;
    ASSERT_EQ(t.Items().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Items()[i].Number, i + 1);
    EXPECT_TRUE(t.Fields().empty());
  }
}

TEST(ParseLua, KeysAreTexts) {
  struct Row {
    std::string text;
    std::string key;
  };
  // Table and nil keys both become the empty text. 1e21 is written out as a 1 with 21 zeros.
  // Blanks may stand between a name and its "=", and bytes from 0x80 up count as name characters.
  const Row rows[] = {
      {"X = {[{}] = 1}", ""},       {"X = {[nil] = 1}", ""},
      {"X = {['1'] = 1}", "1"},     {"X = {[1] = 1}", "1"},
      {"X = {[2.5] = 1}", "2.5"},   {"X = {[1e21] = 1}", "1000000000000000000000"},
      {"X = {[true] = 1}", "true"}, {"X = {[false] = 1}", "false"},
      {"X = {[-3] = 1}", "-3"},     {"X = {a=1}", "a"},
      {"X = {_a1 \t= 1}", "_a1"},   {"X = {\xC9t\xE9 = 1}", "\xC9t\xE9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto g = ParseLua(row.text);
    ASSERT_TRUE(g) << g.error().Message();
    const Table& t = *top(*g, "X").Table;
    ASSERT_EQ(t.Fields().size(), 1u);
    EXPECT_EQ(t.Fields().begin()->first, row.key);
    EXPECT_TRUE(t.Items().empty());
  }
}

TEST(ParseLua, LaterEntriesReplaceEarlier) {
  // The number 1 and the text '1' have the same key text, so 'b' replaces 'a'. At the top level
  // the second X replaces the first in the same way.
  auto g = ParseLua("X = 1 X = {[1]='a', ['1']='b'} Y = nil");
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(top(*g, "X").Table->Get("1"), "b");
  ASSERT_EQ(g->count("Y"), 1u);  // present, with no value
  EXPECT_EQ(top(*g, "Y").Kind, ValueKind::kAbsent);
}

// Keys come out in byte order, each once with its last value, whether
// written in order or not, in a table of a few entries or of many, and so
// do the top-level names; keys that share their first bytes too.
TEST(ParseLua, KeysInOrderLastValueWins) {
  for (bool topLevel : {false, true}) {
    for (std::string stem : {"k", "same_"}) {
      for (int n : {3, 16, 40}) {
        SCOPED_TRACE(testing::Message()
                     << (topLevel ? "top level, " : "in a table, ") << stem << " " << n);
        std::string lua = topLevel ? "" : "X = {";
        std::vector<std::string> keys;
        // Counting down writes the keys out of byte order, so the parser has to sort them itself.
        for (int i = n; i >= 1; --i) {
          const std::string k = stem + std::to_string(i);
          keys.push_back(k);
          lua += k + " = 'first' ";
        }
        // Odd keys are written a second time. For n = 3 the text holds k3 k2 k1 and then k1 k3:
        // five entries written, three keys kept.
        for (int i = 1; i <= n; i += 2) lua += stem + std::to_string(i) + " = 'last' ";
        if (!topLevel) lua += "}";
        auto g = ParseLua(lua);
        ASSERT_TRUE(g) << g.error().Message();
        // The iterators of Globals are plain Field pointers, so the top-level names can be viewed
        // as a FieldList and share the checks below with a table's fields.
        const FieldList fields =
            topLevel ? FieldList(g->begin(), g->size()) : top(*g, "X").Table->Fields();
        // Sorting strings gives byte order, not number order: "k10" comes before "k2".
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(fields.size(), keys.size());
        size_t i = 0;
        for (const auto& [key, value] : fields) {
          EXPECT_EQ(key, keys[i++]);
          const int num = std::stoi(std::string(key.substr(stem.size())));
          EXPECT_EQ(value.Text(), num % 2 == 1 ? "last" : "first") << key;
          // The key check above has already advanced i, so this entry's place is i - 1. The lookup
          // must return the address of this very entry, not just an equal one.
          EXPECT_EQ(fields.find(key), &*(fields.begin() + (i - 1))) << key;
        }
      }
    }
  }
}

// Each table is held in one piece sized by the first of two reads: a
// chain of tables of every mix of sizes around the counts' limits (a
// table of 15 or more entries of a kind has its count kept apart, and a
// large table inside a large one closes first) reads back whole.
TEST(ParseLua, TablesOfEverySizeNestedReadBack) {
  // 14 is the largest count that fits a four-bit half of a count byte, and 15 is the mark for a
  // count kept apart. The "next" key adds one to the keyed side, so 14 fields here make 15 keyed
  // entries.
  const int sizes[] = {0, 1, 14, 15, 16, 40};
  struct Shape {
    int items, fields;
  };
  std::vector<Shape> chain;
  // Six sizes of each kind give 36 shapes. With the empty table at the end the chain is 37 levels
  // deep, well under kMaxDepth.
  for (int items : sizes)
    for (int fields : sizes) chain.push_back({items, fields});
  // Level d: its positional d*1000+1.., its keys k1.. with 'v<d>', and the
  // next level under "next".
  std::string lua = "X = ";
  // No level is closed inside the loop. Each ends in "next=", whose value is the table opened by
  // the following turn, and the braces appended afterwards close them all.
  for (size_t d = 0; d < chain.size(); ++d) {
    lua += "{";
    // With at most 40 items a level, the numbers of two levels never overlap: level 3 starts at
    // 3001. An entry stored in the wrong table therefore shows.
    for (int i = 1; i <= chain[d].items; ++i) lua += std::to_string(d * 1000 + i) + ",";
    for (int f = 1; f <= chain[d].fields; ++f)
      lua += "k" + std::to_string(f) + "='v" + std::to_string(d) + "';";
    lua += "next=";
  }
  lua += "{}" + std::string(chain.size(), '}');
  auto g = ParseLua(lua);
  ASSERT_TRUE(g) << g.error().Message();
  const Table* t = top(*g, "X").Table;
  for (size_t d = 0; d < chain.size(); ++d) {
    SCOPED_TRACE(testing::Message() << "level " << d << ": " << chain[d].items << " items, "
                                    << chain[d].fields << " keys");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Items().size(), static_cast<size_t>(chain[d].items));
    for (int i = 0; i < chain[d].items; ++i) EXPECT_EQ(t->Items()[i].Number, d * 1000 + i + 1);
    // The extra one is the "next" entry.
    ASSERT_EQ(t->Fields().size(), static_cast<size_t>(chain[d].fields) + 1);
    for (int f = 1; f <= chain[d].fields; ++f)
      EXPECT_EQ(t->Get("k" + std::to_string(f)), "v" + std::to_string(d));
    // Sub gives null when the key is missing, which the assertion at the start of the next turn
    // catches.
    t = t->Sub("next");
  }
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Items().empty() && t->Fields().empty());
}

TEST(ParseLua, PositionalNilKeepsItsPlace) {
  // Dropping the nil would move 3 to index 1 and change what the positions mean.
  auto g = ParseLua("X = {1, nil, 3}");
  ASSERT_TRUE(g);
  const Table& t = *top(*g, "X").Table;
  ASSERT_EQ(t.Items().size(), 3u);
  EXPECT_EQ(t.Items()[1].Kind, ValueKind::kAbsent);
}

TEST(ParseLua, TopLevelNames) {
  // Top-level names may hold dots and start with a digit. The key a.b inside a table is an error
  // instead, as the Errors rows show.
  auto g = ParseLua("a.b = 1\n9x = 2\n\xE9t\xE9 = 3 _ = 4");
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(top(*g, "a.b").Number, 1);
  EXPECT_EQ(top(*g, "9x").Number, 2);
  EXPECT_EQ(top(*g, "\xE9t\xE9").Number, 3);
  EXPECT_EQ(top(*g, "_").Number, 4);
}

TEST(ParseLua, Values) {
  struct Row {
    std::string text;
    ValueKind kind;
    double number;
    std::string str;
  };
  // A decimal escape takes at most three digits, so \0671 is the byte 67, "C", followed by a plain
  // "1". An unknown escape such as \q gives the character itself. 1e-400 underflows to 0 and is
  // accepted, while 1e999 is refused. The NUL row needs a counted string because a literal would
  // end at that byte.
  const Row rows[] = {
      {"X = 1e3", ValueKind::kNumber, 1000, ""},
      {"X = -2.5E+2", ValueKind::kNumber, -250, ""},
      {"X = 1e-400", ValueKind::kNumber, 0, ""},
      {"X = 7", ValueKind::kNumber, 7, ""},
      {"X = 'a\\65\\066\\0671'", ValueKind::kText, 0, "aABC1"},
      {"X = \"a\\n\\t\\r\\\\\\\"\\'\\q\"", ValueKind::kText, 0, "a\n\t\r\\\"'q"},
      {"X = 'line\\\nbreak'", ValueKind::kText, 0, "line\nbreak"},
      {"X = 'raw\nbreak \"ok\"'", ValueKind::kText, 0, "raw\nbreak \"ok\""},
      {"X = '\\0'", ValueKind::kText, 0, std::string(1, '\0')},
      {"X = '\\255'", ValueKind::kText, 0, "\xFF"},
      {"X = true", ValueKind::kBool, 0, ""},
      {"X = nil", ValueKind::kAbsent, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto g = ParseLua(row.text);
    ASSERT_TRUE(g) << g.error().Message();
    const Value& v = top(*g, "X");
    EXPECT_EQ(v.Kind, row.kind);
    // Number shares a union with the text pointer, so it is compared only when the kind says it is
    // meaningful.
    if (row.kind == ValueKind::kNumber) {
      EXPECT_EQ(v.Number, row.number);
    }
    if (row.kind == ValueKind::kText) {
      EXPECT_EQ(v.Text(), row.str);
    }
  }
}

TEST(ParseLua, Errors) {
  struct Row {
    std::string text;
    std::string err;
  };
  const Row rows[] = {
      {"X = '\\256'", "lua line 1: bad escape"},
      {"X = 'open\nstill", "lua line 2: the file ends inside a string"},
      {"X = 'ends after \\", "lua line 1: the file ends inside a string"},
      {"X = -", "lua line 1: bad number \"-\""},
      {"X = 1e", "lua line 1: bad number \"1e\""},
      {"X = 1.2.3", "lua line 1: bad number \"1.2.3\""},
      {"X = 1e999", "lua line 1: bad number \"1e999\""},
      {"X = .5", "lua line 1: unexpected word \".5\""},
      {"X = 0x10", "lua line 1: expected \"=\""},
      {"X = 1\nY 5", "lua line 2: expected \"=\""},
      {"X = 1, Y = 2", "lua line 1: expected a name"},
      {"X = 1; Y = 2", "lua line 1: expected a name"},
      {"X =", "lua line 1: expected a value"},
      {"X = \n\n", "lua line 3: expected a value"},
      {"X = yes", "lua line 1: unexpected word \"yes\""},
      {"X = @", "lua line 1: expected a name"},
      {"X = {\n1,\n", "lua line 3: the file ends inside a table"},
      {"X = {[1 = 2}", "lua line 1: expected \"]\""},
      {"X = {[1] 2}", "lua line 1: expected \"=\""},
      {"X = {a.b = 1}", "lua line 1: unexpected word \"a.b\""},
      {"X = {a\n= 1}", "lua line 1: unexpected word \"a\""},
      {"X = {x}", "lua line 1: unexpected word \"x\""},
      {"\fX = 1", "lua line 1: expected a name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto g = ParseLua(row.text);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Message(), row.err);
  }
}

TEST(ParseLua, NestingLimit) {
  // nested(3) gives "X = {{{}}}".
  auto nested = [](int n) { return "X = " + std::string(n, '{') + std::string(n, '}'); };
  auto ok = ParseLua(nested(128));
  ASSERT_TRUE(ok) << ok.error().Message();
  const Table* level = ok->at("X").Table;
  // Levels 1 to 127 each hold just the next table as item 0; the 128th is empty.
  for (int d = 1; d < 128; ++d) {
    ASSERT_EQ(level->Items().size(), 1u) << d;
    ASSERT_TRUE(level->Items()[0].IsTable()) << d;
    EXPECT_TRUE(level->Fields().empty()) << d;
    level = level->Items()[0].Table;
  }
  EXPECT_TRUE(level->Items().empty() && level->Fields().empty());
  auto deep = ParseLua(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "lua line 1: tables are nested deeper than 128 levels");
  // The depth is lowered however a table ends, so siblings may each go deep.
  auto siblings = ParseLua("X = {" + nested(127).substr(4) + "," + nested(127).substr(4) + "}");
  // Cutting four characters removes "X = ". Each sibling is 127 deep inside one outer table,
  // exactly 128, so any depth left over from the first would make the second fail.
  EXPECT_TRUE(siblings) << siblings.error().Message();
}

// Number keys whose plain forms outgrow the text are refused; the keys the
// game writes ([1], [2], ... and short decimals) never come near it.
TEST(ParseLua, NumberKeysMayNotOutgrowTheText) {
  auto keys = [](int n, const std::string& suffix) {
    std::string s = "X = {\n";
    for (int i = 1; i <= n; ++i) s += "\t[" + std::to_string(i) + suffix + "] = 1,\n";
    return s + "}\n";
  };
  auto huge = ParseLua(
      keys(300, "e300"));  // 301 digits a key: 90,000 bytes of keys, the 233rd past the limit
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(),
            "lua line 234: number keys written out would take more than the file");
  // A hundred long keys take 30,192 bytes, less than the slack alone. The other two sets have keys
  // no longer in plain form than as written, so the text's own size covers them however many there
  // are.
  for (const std::string& text : {keys(100, "e300"), keys(100000, ""), keys(50000, ".25")}) {
    auto g = ParseLua(text);
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_FALSE(g->at("X").Table->Fields().empty());
  }
}

TEST(ParseLua, GameStyleFile) {
  // The "-- [1]" notes after entries are comments and make no keys: the character table and the
  // talents stay positional.
  const std::string text =
      "\n"
      "QuorvaneDB = {\n"
      "\t[\"characters\"] = {\n"
      "\t\t{\n"
      "\t\t\t[\"name\"] = \"Aria\",\n"
      "\t\t\t[\"level\"] = 60,\n"
      "\t\t\t[\"talents\"] = {\n"
      "\t\t\t\t\"a\", -- [1]\n"
      "\t\t\t\t\"b\", -- [2]\n"
      "\t\t\t},\n"
      "\t\t}, -- [1]\n"
      "\t},\n"
      "\t[\"enabled\"] = true,\n"
      "}\n"
      "QuorvaneSettings = nil\n";
  auto g = ParseLua(text);
  ASSERT_TRUE(g) << g.error().Message();
  const Table* db = top(*g, "QuorvaneDB").Table;
  ASSERT_NE(db, nullptr);
  const Table* chars = db->Sub("characters");
  ASSERT_NE(chars, nullptr);
  ASSERT_EQ(chars->Items().size(), 1u);
  const Table& aria = *chars->Items()[0].Table;
  EXPECT_EQ(aria.Get("name"), "Aria");
  EXPECT_EQ(aria.Get("level"), "");  // a number is not a text
  EXPECT_EQ(aria.Sub("talents")->Items().size(), 2u);
  EXPECT_EQ(Get(nullptr, "name"), "");
}

TEST(Quote, Examples) {
  EXPECT_EQ(quote(""), "\"\"");
  // 0x1F has no short escape and is written in decimal, as \031.
  EXPECT_EQ(quote(std::string("\t\"\x1F", 3)), "\"\\t\\\"\\031\"");
  EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\000b\"");
  EXPECT_EQ(quote("\x7F\xC3\xA9"), "\"\x7F\xC3\xA9\"");
}

// quote is what keeps site and game texts from becoming code in the files
// the game runs: whatever the text, it must read back as that one text.
TEST(Quote, ReadsBackEveryByteAndHostileTexts) {
  std::vector<std::string> texts;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    // The escape must be padded to three digits: byte 1 before a "9" is \0019, whereas \19 would
    // read back as the single byte 19.
    texts.push_back(std::string(1, static_cast<char>(b)) + "9");  // digits after an escape
    all.push_back(static_cast<char>(b));
  }
  texts.push_back(all);
  texts.push_back("]] os.exit() --");
  texts.push_back("\" os.exit() --");
  texts.push_back("' .. os.exit() .. '");
  texts.push_back("\\\\\\");
  texts.push_back("a\\");
  // The literal is split because a hex escape takes every hex digit that follows, so \x01 would
  // otherwise swallow the "12". The length 6 keeps the leading NUL.
  texts.push_back(
      std::string("\0\r\n\x01"
                  "12",
                  6));
  texts.push_back("\n} X = 1 --[[");
  texts.push_back("\x80\xFF\xFE invalid UTF-8 \xC3");
  for (const std::string& s : texts) {
    SCOPED_TRACE(testing::PrintToString(s));
    auto g = ParseLua("X = " + quote(s));
    ASSERT_TRUE(g) << g.error().Message();
    // A text that broke out of its quotes could add another name, which the size shows, or assign
    // X again, which the kind and text checks show.
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ(top(*g, "X").Kind, ValueKind::kText);
    EXPECT_EQ(top(*g, "X").Text(), s);
  }
}

// a and b differ only in separators and key notation, which parsing does not keep. c differs in a
// text one table down, and d in the kind of k, true against 1.
TEST(Equal, DeepComparison) {
  auto a = ParseLua("X = {1, {a = 'x'}, k = true}");
  auto b = ParseLua("X = {1, {['a'] = 'x'}; ['k'] = true}");
  auto c = ParseLua("X = {1, {a = 'y'}, k = true}");
  auto d = ParseLua("X = {1, {a = 'x'}, k = 1}");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_TRUE(Equal(*a, *b));
  EXPECT_FALSE(Equal(*a, *c));
  EXPECT_FALSE(Equal(*a, *d));
}

}  // namespace
}  // namespace qv::addon
