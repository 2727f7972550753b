/*
 * Checks the JSON writer's output byte for byte, so a form that merely reads back as the same JSON
 * still fails. The number and text forms are tried on their own against tables, then through whole
 * documents written compactly and with an indent of two. Where no literal is at hand, one writer
 * is checked against another: a spilled text against one kept whole, a list call against the same
 * values written singly. Table loops name the failing row through a trace, as one test covers many
 * rows.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qv::base {
namespace {

std::string jsonDouble(double v) {
  std::string out;
  AppendJsonDouble(&out, v);
  return out;
}

// Rows sit on both sides of each change of notation: 1e20 is written out in full while 1e21 takes
// an exponent, and 0.000001 stays plain while 1e-7 does not.
TEST(JsonTest, Doubles) {
  struct Row {
    double in;
    std::string want;
  };
  const Row rows[] = {
      {0, "0"},
      {100, "100"},
      {-3, "-3"},
      {0.1, "0.1"},
      {166.66666666666666, "166.66666666666666"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1e-300, "1e-300"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(jsonDouble(row.in), row.want);
  }
}

TEST(JsonTest, Strings) {
  struct Row {
    std::string in, want;
  };
  // The row with angle brackets and an ampersand expects them unchanged, because escaping for HTML
  // is a separate step, EscapeHTMLInJSON.
  const Row rows[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"<&>", "\"<&>\""},
      {"Zoë ☃ 🐉", "\"Zoë ☃ 🐉\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    std::string out;
    AppendJsonString(&out, row.in);
    EXPECT_EQ(out, row.want);
  }
  // Long texts are scanned eight bytes at a time: a byte that needs a look
  // is found wherever it falls among plain ones, and the text is appended
  // to what the output holds.
  const Row specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"ë", "ë"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x80\xa9", "\\u2029"},
  };
  for (const Row& sp : specials) {
    // Nineteen plain bytes make two words of eight and three left over, so the special falls on
    // each place of both words and in the tail. The last round, at 19, puts it after all the plain
    // bytes.
    for (size_t at = 0; at <= 19; ++at) {
      SCOPED_TRACE(sp.want + " at " + std::to_string(at));
      std::string in(19, 'a'), want = "[\"" + std::string(19, 'a') + "\"";
      in.insert(at, sp.in);
      // The 2 steps over the bracket already in the output and the opening quote, so input and
      // expected text get the special at the same place.
      want.insert(2 + at, sp.want);
      std::string out = "[";
      AppendJsonString(&out, in);
      EXPECT_EQ(out, want);
    }
  }
}

// Keys and texts of every length up to past two words, plain and with a
// byte that needs an escape at each place: the word-wise check and copy
// read and write no byte of the wrong place.
TEST(JsonTest, ShortTextsAndKeys) {
  // The lengths cross the limits in shortKey: below 8 the key is padded into one word, from 8 to
  // 16 two loads cover it, overlapping when under 16, and 17 goes to longKey.
  for (size_t n = 0; n <= 17; ++n) {
    std::string plain;
    // Each byte is a different letter, so a byte copied to the wrong place shows up, which a run
    // of one letter would hide.
    for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>('a' + i));
    std::vector<std::pair<std::string, std::string>> rows{{plain, plain}};
    for (size_t at = 0; at < n; ++at) {
      for (const auto& [special, escaped] :
           {std::pair<std::string, std::string>{"\"", "\\\""}, {"\x01", "\\u0001"}}) {
        std::string in = plain, want = plain;
        // The special replaces a byte rather than being inserted, so the input keeps length n and
        // stays on the path meant for that length.
        in.replace(at, 1, special);
        want.replace(at, 1, escaped);
        rows.emplace_back(in, want);
      }
    }
    for (const auto& [in, want] : rows) {
      SCOPED_TRACE(want);
      std::string out = "x";
      AppendJsonString(&out, in);
      EXPECT_EQ(out, "x\"" + want + "\"");
      for (int indent : {0, 2}) {
        JsonWriter w(indent);
        // The same text serves as first key, as second key and as value, so it is written after
        // the brace, after a comma and after a colon.
        w.BeginObject().Key(in).Int(1).Key(in).String(in).EndObject();
        const std::string colon = indent > 0 ? ": " : ":";
        const std::string nl = indent > 0 ? "\n" : "", pad = indent > 0 ? "  " : "";
        EXPECT_EQ(w.str(), "{" + nl + pad + "\"" + want + "\"" + colon + "1," + nl + pad + "\"" +
                               want + "\"" + colon + "\"" + want + "\"" + nl + "}");
      }
    }
  }
}

// A spilled text comes out whole and in order, a piece at a time, and the
// writer holds little of it.
TEST(JsonTest, SpillTo) {
  auto write = [](JsonWriter& w) {
    w.BeginObject().Key("rows").BeginArray();
    for (int i = 0; i < 2000; ++i) {
      w.BeginObject().Key("i").Int(i).Key("name").String("row " + std::to_string(i));
      // Gives [0,0,0,1,2,3], so spilling is also tried around the list call that writes leading
      // zeros.
      w.Key("s").Ints(3, std::vector<int64_t>{1, 2, 3}).EndObject();
    }
    w.EndArray().EndObject();
  };
  for (int indent : {0, 2}) {
    SCOPED_TRACE(indent);
    JsonWriter whole(indent);
    write(whole);
    JsonWriter spilled(indent);
    std::string got;
    int pieces = 0;
    size_t held = 0;
    spilled.SpillTo(
        [&](std::string_view piece) {
          got.append(piece);
          ++pieces;
        },
        1024);
    write(spilled);
    // Has to be read before Flush, which hands on the rest and leaves the buffer empty.
    held = spilled.str().size();
    spilled.Flush();
    EXPECT_EQ(got, whole.str());
    // Even the shortest compact row, the first, takes 41 bytes with its comma, so 2000 rows exceed
    // 80,000 bytes and pieces of about 1024 number far more than 20.
    EXPECT_GT(pieces, 20);
    EXPECT_LT(held, 1200u);
    EXPECT_TRUE(spilled.str().empty());
  }
}

TEST(JsonTest, CompactDocument) {
  JsonWriter w;
  w.BeginObject();
  w.Key("name").String("Aria");
  w.Key("n").Int(-5);
  // The largest unsigned 64-bit value, which Int could not take.
  w.Key("big").Uint(18446744073709551615ull);
  w.Key("ok").Bool(true);
  w.Key("none").Null();
  w.Key("list").Ints({10, 12});
  w.Key("empty").Strings({});
  // Two bytes fill only part of a base64 group of three, so the expected text ends in one padding
  // sign.
  w.Key("bytes").Bytes("hi");
  w.Key("at").Time(Time());
  w.Key("nested").BeginArray().BeginObject().EndObject().Raw("{\"x\":1}").EndArray();
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\"name\":\"Aria\",\"n\":-5,\"big\":18446744073709551615,\"ok\":true,"
            "\"none\":null,\"list\":[10,12],\"empty\":[],\"bytes\":\"aGk=\","
            "\"at\":\"0001-01-01T00:00:00Z\",\"nested\":[{},{\"x\":1}]}");
}

TEST(JsonTest, IndentedDocument) {
  JsonWriter w(2);
  w.BeginObject();
  w.Key("api_base_url").String("https://x");
  w.Key("wow_paths").Strings({"C:/a", "D:/b"});
  // An empty list must stay [] on one line even with an indent, unlike the filled list before it.
  w.Key("none").Strings({});
  w.Key("obj").BeginObject().Key("k").Int(1).EndObject();
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"api_base_url\": \"https://x\",\n"
            "  \"wow_paths\": [\n"
            "    \"C:/a\",\n"
            "    \"D:/b\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"obj\": {\n"
            "    \"k\": 1\n"
            "  }\n"
            "}");
}

// Integer lists after leading zeros read as if each value were written
// alone, compact and indented, inside a document.
TEST(JsonTest, IntsAfterZerosMatchSingleInts) {
  struct Case {
    int64_t zeros;
    std::vector<int64_t> values;
  };
  const Case cases[] = {{0, {}},
                        {3, {}},
                        {0, {7}},
                        {1, {-1}},
                        {2, {INT64_MIN, 0, 42, INT64_MAX}},
                        {5, {1000000, -250}},
                        // Runs of zeros longer than one piece of the copy, inside
                        // and at the end of the values.
                        {200, std::vector<int64_t>(150, 0)},
                        {0, [] {
                           // Leaves runs of 64, 64 and 169 zeros, at 1 to 64, 66 to 129 and 131 to
                           // 299, the last reaching the end of the list.
                           std::vector<int64_t> v(300, 0);
                           v[0] = 3, v[65] = -4, v[130] = 5;
                           return v;
                         }()}};
  for (int indent : {0, 2}) {
    for (const Case& c : cases) {
      JsonWriter got(indent), want(indent);
      // The fields before and after the list show that its call leaves commas and nesting as
      // single values would.
      got.BeginObject().Key("a").Int(1).Key("s");
      got.Ints(c.zeros, c.values).Key("b").Int(2).EndObject();
      want.BeginObject().Key("a").Int(1).Key("s").BeginArray();
      for (int64_t i = 0; i < c.zeros; i++) want.Int(0);
      for (int64_t v : c.values) want.Int(v);
      want.EndArray().Key("b").Int(2).EndObject();
      EXPECT_EQ(got.str(), want.str()) << "indent " << indent << ", zeros " << c.zeros;
    }
  }
}

}  // namespace
}  // namespace qv::base
