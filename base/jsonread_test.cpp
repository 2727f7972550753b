/*
 * Feeds small JSON texts to the getters and parsers and compares the values read and the error
 * wording. The getter tests take documents from doc(), which parses with nlohmann directly, while
 * the parser tests hand raw text to Parse and ParseKeepingHugeNumbers. A getter writes through a
 * pointer and returns an Error that is false on success, so the outputs are often preset to show
 * whether a call touched them.
 */
#include "base/jsonread.h"

#include <gtest/gtest.h>

namespace qv::base::jsonread {
namespace {

// The parser throws on malformed text, so pass only valid JSON here; texts meant to be broken go
// to Parse instead.
nlohmann::json doc(const char* text) { return nlohmann::json::parse(text); }

// Each getter keeps the default on absent and null keys, fills a value of
// the right type and names the field otherwise.
TEST(JsonReadTest, Getters) {
  struct Row {
    const char* text;
    const char* want;  // the value read, or the error text
  };
  const Row rows[] = {
      {R"({"k":"x"})", "x"},
      {R"({"k":null})", "default"},
      {R"({})", "default"},
      {R"({"k":7})", R"(json: field "k": want string, got number)"},
      {R"([1])", "json: want an object, got array"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string out = "default";
    Error err = String(doc(r.text), "k", &out);
    // One column serves both outcomes, so in a row that fails only the message is compared, not
    // what is left in out.
    EXPECT_EQ(err ? err.Message() : out, r.want);
  }
}

TEST(JsonReadTest, Int) {
  struct Row {
    const char* text;
    int64_t want;
    const char* err;
  };
  // 9223372036854775808 is one past INT64_MAX. It is still an integer to the parser, so it gets
  // the overflow message, while 1.5 and "3" are refused as the wrong type and never truncated or
  // converted.
  const Row rows[] = {
      {R"({"k":-5})", -5, ""},
      {R"({"k":9223372036854775807})", INT64_MAX, ""},
      {R"({"k":9223372036854775808})", 1,
       R"(json: field "k": number 9223372036854775808 overflows a 64-bit integer)"},
      {R"({"k":1.5})", 1, R"(json: field "k": want integer, got number)"},
      {R"({"k":"3"})", 1, R"(json: field "k": want integer, got string)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The rows that fail want this 1 back: a refused number must leave the output as it was.
    int64_t out = 1;
    Error err = Int(doc(r.text), "k", &out);
    EXPECT_EQ(err ? err.Message() : "", r.err);
    EXPECT_EQ(out, r.want);
  }
}

TEST(JsonReadTest, TimesBytesAndLists) {
  base::Time t;
  ASSERT_FALSE(Time(doc(R"({"t":"2024-07-28T18:36:50Z"})"), "t", &t));
  EXPECT_EQ(t.RFC3339(), "2024-07-28T18:36:50Z");
  Error err = Time(doc(R"({"t":"noon"})"), "t", &t);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with(R"(json: field "t": )")) << err.Message();

  std::string bytes;
  ASSERT_FALSE(Bytes(doc(R"({"b":"AAE="})"), "b", &bytes));
  // "AAE=" decodes to the bytes 0 and 1. The explicit length is needed because a plain literal
  // would end at the NUL.
  EXPECT_EQ(bytes, std::string("\0\1", 2));
  EXPECT_TRUE(Bytes(doc(R"({"b":"!!"})"), "b", &bytes));

  // The old entry must vanish, which shows that the list is replaced and not appended to.
  std::vector<std::string> list = {"old"};
  ASSERT_FALSE(Strings(doc(R"({"l":["a","b"]})"), "l", &list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  // The first element is good and the second is not; the list must keep both earlier entries and
  // not end up with "a" alone.
  err = Strings(doc(R"({"l":["a",1]})"), "l", &list);
  EXPECT_EQ(err.Message(), R"(json: field "l": want array of strings, got array)");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonReadTest, TimeAtWordsErrorsWithThePrefix) {
  base::Time t;
  EXPECT_FALSE(TimeAt(doc(R"({"start":null})"), "start", &t, "fight: "));
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(TimeAt(doc(R"({"start":3})"), "start", &t, "fight: ").Message(),
            "fight: start is not a time");
  // With an empty prefix the message opens with the key itself.
  Error err = TimeAt(doc(R"({"start":"x"})"), "start", &t, "");
  EXPECT_TRUE(err.Message().starts_with("start: ")) << err.Message();
}

// A damaged settings file must not put its content (the device token)
// into an error that reaches the log: place and kind of the fault only.
TEST(JsonReadTest, ParseErrorsGiveThePlaceAndKindButNoneOfTheText) {
  // Columns count from 1 and restart after a newline. In the second text two spaces, the 14 bytes
  // of the quoted key, the colon and a space put the bad literal at column 19. Input that ends
  // early is placed one past its last byte, so "{" gives column 2.
  struct Row {
    std::string text;
    std::string want;
  } rows[] = {
      {"{", "json: syntax error at line 1, column 2: unexpected end of input"},
      {"{\n  \"device_token\": qvd_secret123\n}",
       "json: syntax error at line 2, column 19: invalid literal"},
      {"{\"device_token\": \"qvd_secret123",
       "json: syntax error at line 1, column 32: invalid "
       "string: missing closing quote"},
      {"[1,]", "json: syntax error at line 1, column 4: unexpected ']'"},
      {"", "json: syntax error at line 1, column 1: unexpected end of input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto d = Parse(row.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), row.want);
    EXPECT_EQ(d.error().Message().find("secret"), std::string::npos);
  }
  // The second argument takes the place of the usual "json: " at the start of the message.
  auto d = Parse("[1,", "mechanics: ");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Message().starts_with("mechanics: syntax error at line 1"))
      << d.error().Message();
  EXPECT_EQ(Find(doc("[1]"), "k"), nullptr);
}

}  // namespace
}  // namespace qv::base::jsonread

namespace qv::base::jsonread {
namespace {

TEST(JsonReadTest, HugeNumbersBecomeMarkers) {
  // This local hides the doc() helper, so plain documents below are parsed by calling nlohmann
  // directly.
  auto doc = ParseKeepingHugeNumbers(
      R"({"a": 1e400, "b": [-2E+999, 1.5, "1e400 \" 1e400"], "c": 1e-400, "d": 7})");
  ASSERT_TRUE(doc) << doc.error().Message();
  ASSERT_NE(OutOfRangeNumber((*doc)["a"]), nullptr);
  EXPECT_EQ(*OutOfRangeNumber((*doc)["a"]), "1e400");
  EXPECT_EQ(*OutOfRangeNumber((*doc)["b"][0]), "-2E+999");
  EXPECT_EQ((*doc)["b"][1], 1.5);
  EXPECT_EQ((*doc)["b"][2], "1e400 \" 1e400");  // texts are left alone
  // A number too small for a double reads as zero and gets no marker.
  EXPECT_EQ((*doc)["c"], 0.0);
  EXPECT_EQ(OutOfRangeNumber((*doc)["d"]), nullptr);
  // An ordinary object that holds a number as text must not be taken for a marker.
  EXPECT_EQ(OutOfRangeNumber(nlohmann::json::parse(R"({"x": "1"})")), nullptr);

  EXPECT_EQ(*ParseKeepingHugeNumbers("[1,2]"), nlohmann::json::parse("[1,2]"));
  auto broken = ParseKeepingHugeNumbers("{\"a\": 1e400,");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("json: "));
}

}  // namespace
}  // namespace qv::base::jsonread
