/*
 * Holds Valid to the answers of nlohmann's own accept. A table fixes the expected answer for
 * chosen texts, a sweep compares the two on every one-byte change of two seeds, and a last test
 * checks very deep nesting against known answers. A change to the grammar that Valid takes
 * therefore has to match the library as well as the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/jsonread.h"

namespace qv::base::jsonread {
namespace {

using namespace std::string_literals;

// Each text, its answer, and nlohmann's answer, which must be the same.
TEST(JsonValidTest, AnswersAsTheParserDoes) {
  // The text is a std::string because some rows hold a NUL byte; those use the s suffix, since a
  // plain literal would be cut there.
  struct Row {
    std::string text;
    bool valid;
  };
  // Size counts after the exponent is applied: 0.00001e314 is 1e309 and too large, while 1e-400
  // only rounds to zero and passes. A NUL ends the text once the value is complete, so "{} \0
  // junk" passes, but "[1\0]" still has an open array.
  const Row rows[] = {
      {"{}", true},
      {" [ ] ", true},
      {"\xEF\xBB\xBF{\"a\":1}", true},
      {R"({"a":[1,-2.5e+3,0,-0,1E-2,true,false,null,"x",{"b":{}}],"c":""})", true},
      {R"("caf\u00e9 \ud83d\ude00 \" \\ \/ \b \f \n \r \t")", true},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", true},
      {"\"\\u0000\"", true},
      {"123456789012345678901234567890", true},
      {"1e308", true},
      {"1e-400", true},
      {"-0.0000000000000000000000001e-310", true},
      {std::string(400, '9'), false},
      {"1e309", false},
      {"-1.8e308", false},
      {"0.00001e314", false},
      {"1e99999999999999999999", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF", false},
      {"{", false},
      {"{}}", false},
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a" 1})", false},
      {R"({"a":1,})", false},
      {R"({1:2})", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"-", false},
      {"tru", false},
      {"nul", false},
      {"True", false},
      {"\"abc", false},
      {"\"a\tb\"", false},
      {"\"a\\x\"", false},
      {"\"\\u12g4\"", false},
      {"\"\\ud83d\"", false},
      {"\"\\ud83d\\u0041\"", false},
      {"\"\\ude00\"", false},
      {"\"\xC0\x80\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xE2\x82\"", false},
      {"\"\xFF\"", false},
      {"{} \0 junk"s, true},
      {"[1\0]"s, false},
      {" \0{}"s, false},
      {"[1]//", false},
      {"[1] x", false},
      {"\xEF\xBB{}", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The first check pins the table and the second the library, so a failure shows which of the
    // two disagrees.
    EXPECT_EQ(Valid(r.text), r.valid);
    EXPECT_EQ(Valid(r.text), nlohmann::json::accept(r.text));
  }
}

// Every text one byte away from a few valid ones (a byte dropped, or put in
// place of another, or put before it) gets nlohmann's answer.
TEST(JsonValidTest, AgreesWithTheParserOnEveryOneByteChange) {
  const std::string seeds[] = {
      R"({"name":"Boss","kill":true,"roster":[{"dps":1234.5,"n":-7e2},null,[]],"s":"\u00e9\ud83d\ude00"})",
      "[\"\xC3\xA9\xF0\x9F\x98\x80\", 0.5e-3, {\"\": false}]",
  };
  // Structural characters, parts of numbers, letters from literals and escapes, control characters
  // and pieces of UTF-8 sequences, each able to turn one token into another or break it.
  const std::string bytes = "{}[]\":,.-+eE0159tfnu\\ \t\n\x01\x7F\xC3\xA9\xED\xF0\xFF"s + '\0';
  for (const std::string& seed : seeds) {
    ASSERT_TRUE(Valid(seed));
    // The position runs one past the last byte, where there is nothing to drop or replace but a
    // byte can still be appended.
    for (size_t at = 0; at <= seed.size(); at++) {
      std::vector<std::string> texts;
      if (at < seed.size()) texts.push_back(seed.substr(0, at) + seed.substr(at + 1));
      for (char b : bytes) {
        if (at < seed.size()) texts.push_back(seed.substr(0, at) + b + seed.substr(at + 1));
        texts.push_back(seed.substr(0, at) + b + seed.substr(at));
      }
      for (const std::string& t : texts) {
        // Stops at the first disagreement, as one mistake could otherwise report a great many
        // texts.
        ASSERT_EQ(Valid(t), nlohmann::json::accept(t)) << t;
      }
    }
  }
}

// Nesting far deeper than any call stack holds.
TEST(JsonValidTest, DeepNesting) {
  const size_t depth = 1'000'000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(Valid(deep));
  // One closing bracket fewer leaves the outermost array open when the text ends.
  deep.pop_back();
  EXPECT_FALSE(Valid(deep));
  std::string objects;
  // Objects take another path than arrays, as a key and colon are checked at each level before the
  // next one opens.
  for (size_t i = 0; i < depth; i++) objects += "{\"a\":";
  objects += "1" + std::string(depth, '}');
  EXPECT_TRUE(Valid(objects));
}

}  // namespace
}  // namespace qv::base::jsonread
