// Worked examples of the encoders: varints and zigzag, bit packing, the RLE
// hybrid, DELTA_BINARY_PACKED, the Thrift compact protocol and the column
// index's text bounds.
#include "logs/engine/parquet/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "logs/engine/parquet/stats.h"
#include "logs/engine/parquet/thrift.h"
#include "logs/engine/parquet/valid_text.h"

namespace qv::parquet {
namespace {

// Gives the bytes as two lower-case digits each, separated by single spaces, so that expected
// streams can be written as plain text; empty input gives "". The loop variable is unsigned
// because a negative char would index before the start of `digits`: 0xff must split into 15 and
// 15.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// 300 is 0b10'0101100: the low seven bits 0x2c with the high bit set give ac, and 300 >> 7 leaves
// 02. UINT64_MAX takes nine bytes of seven bits and a tenth for the last bit, the longest form and
// exactly the size of PutUvarint's local array.
TEST(Varint, WorkedExamples) {
  struct Case {
    uint64_t v;
    std::string want;
  } cases[] = {
      {0, "00"},      {1, "01"},      {127, "7f"},
      {128, "80 01"}, {300, "ac 02"}, {UINT64_MAX, "ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    // The encoders append, so each case starts with an empty string.
    std::string out;
    PutUvarint(&out, c.v);
    EXPECT_EQ(hex(out), c.want);
  }
}

// INT64_MIN is the edge case: the left shift drops its only set bit and leaves 0, and the xor with
// the sign spread over 64 bits gives UINT64_MAX. The pair 63 and -64 gives the last two results
// that fit a one-byte varint.
TEST(ZigZag, MapsSignsToAlternateValues) {
  struct Case {
    int64_t v;
    uint64_t want;
  } cases[] = {
      {0, 0},
      {-1, 1},
      {1, 2},
      {-2, 3},
      {63, 126},
      {-64, 127},
      {INT64_MAX, UINT64_MAX - 1},
      {INT64_MIN, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(ZigZag(c.v), c.want);
  }
}

// {0x1FF, 1} at width 9 shows a value ending inside a byte: the first fills bits 0 to 8, the
// second sets bit 9, so the second byte is 1 + 2 = 03, and 18 bits round up to three bytes. Width
// 64 takes a branch of its own that copies whole words, and width 0 appends nothing.
TEST(PackBits, LeastSignificantBitFirst) {
  struct Case {
    std::vector<uint64_t> values;
    int width;
    std::string want;
  } cases[] = {
      // The format's own example: 0..7 in 3 bits.
      {{0, 1, 2, 3, 4, 5, 6, 7}, 3, "88 c6 fa"},
      {{1, 0, 1, 1}, 1, "0d"},
      {{0x1FF, 1}, 9, "ff 03 00"},
      {{UINT64_MAX, 1}, 64, "ff ff ff ff ff ff ff ff 01 00 00 00 00 00 00 00"},
      {{0, 0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    PackBits(c.values, c.width, &out);
    EXPECT_EQ(hex(out), c.want);
  }
}

// An RLE header is the count doubled (10 gives 14 hex), a packed header the groups doubled plus
// one (1 gives 03). In the mixed case 1, 0, 1, 0 at width 2 packs to 11 hex, twice for the group,
// and is flushed before the nine 2s follow as 12 02.
TEST(RleHybrid, RunsAndPackedGroups) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    int width;
    std::string want;
  } cases[] = {
      {"one rle run", std::vector<uint32_t>(10, 5), 3, "14 05"},
      {"short input packs one padded group", {1, 0, 1}, 1, "03 05"},
      {"eight distinct values", {0, 1, 2, 3, 4, 5, 6, 7}, 3, "03 88 c6 fa"},
      {"run then a packed tail", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}, 1, "14 01 03 00"},
      {"packed group then a run",
       {1, 0, 1, 0, 1, 0, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       2,
       "03 11 11 12 02"},
      {"wide values take two bytes", std::vector<uint32_t>(8, 300), 9, "10 2c 01"},
      {"width 0 writes only headers", std::vector<uint32_t>(9, 0), 0, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EncodeRle(std::span<const uint32_t>(c.values), c.width, &out);
    EXPECT_EQ(hex(out), c.want);
  }
}

TEST(RleHybrid, LongPackedStretchesSplitIntoRunsOf63Groups) {
  std::vector<uint8_t> levels;
  // Alternating values never form a run of 8, so all 512 stay in packed groups: 504 reach the
  // limit and are flushed, and 8 remain for a second run.
  for (int i = 0; i < 63 * 8 + 8; ++i) levels.push_back(i % 2);
  std::string out;
  EncodeRle(std::span<const uint8_t>(levels), 1, &out);
  // 63 groups (header 0x7f, 63 bytes of 0xaa), then 1 group (0x03, 0xaa).
  ASSERT_EQ(out.size(), 1 + 63 + 1 + 1u);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x7f);
  EXPECT_EQ(static_cast<uint8_t>(out[64]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(out[65]), 0xaa);
}

// Bytes (definition levels, booleans) go eight at a time; wider values one
// at a time: both give the same stream for the same values, runs of every
// length and mixed stretches alike (a stray 2 at width 1 included).
TEST(RleHybrid, BytesEncodeAsWiderValuesDo) {
  // The fixed seed makes each execution draw the same inputs, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes;
    const size_t n = rng() % 300;
    while (bytes.size() < n) {
      // A 2 can appear only in every 50th round. At width 1 it makes packFlags take back what it
      // appended, and the general bit packer then encodes the stretch.
      const uint8_t v = round % 50 == 0 && rng() % 40 == 0 ? 2 : rng() % 2;
      // About a third of the draws repeat the value 0 to 39 times, which gives runs on both sides
      // of the 8-value threshold. A length of 0 inserts nothing and the loop draws again; the last
      // run may carry the input past `n`.
      const size_t run = rng() % 3 == 0 ? rng() % 40 : 1;
      bytes.insert(bytes.end(), run, v);
    }
    const std::vector<uint32_t> wide(bytes.begin(), bytes.end());
    // Width 1 tries the flag packer for bytes, while width 2 skips it but still scans for runs
    // eight bytes at a time.
    for (int width : {1, 2}) {
      std::string got, want;
      EncodeRle(std::span<const uint8_t>(bytes), width, &got);
      EncodeRle(std::span<const uint32_t>(wide), width, &want);
      ASSERT_EQ(hex(got), hex(want)) << "round " << round << " width " << width;
    }
  }
}

// In the second case the deltas are -2 three times, then 1 four times. Less the minimum they are
// 0, 0, 0, 3, 3, 3, 3, which pack to c0 3f, padded to the 8 bytes of 32 two-bit values. In the
// last case INT64_MAX - INT64_MIN wraps to -1, so the minimum is written as 01 and no bits are
// needed.
TEST(Delta, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<int64_t> values;
    std::string want;
  } cases[] = {
      // Header: block 128, 4 miniblocks, count, zigzag(first value).
      {"constant step packs in 0 bits", {1, 2, 3, 4, 5}, "80 01 04 05 02 02 00 00 00 00"},
      {"min delta -2, width 2",
       {7, 5, 3, 1, 2, 3, 4, 5},
       "80 01 04 08 0e 03 02 00 00 00 c0 3f 00 00 00 00 00 00"},
      {"one value has no block", {-3}, "80 01 04 01 05"},
      {"no values", {}, "80 01 04 00 00"},
      {"deltas wrap around 64 bits",
       {INT64_MIN, INT64_MAX},
       "80 01 04 02 ff ff ff ff ff ff ff ff ff 01 01 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EncodeDelta(c.values, &out);
    EXPECT_EQ(hex(out), c.want);
  }
}

TEST(Delta, SecondBlockAndMiniblockWidths) {
  // 130 values: 129 deltas fill one block (4 miniblocks) and start another.
  std::vector<int64_t> values;
  // The extra 3 at index 40 changes two deltas, 13 into it and 7 out of it. They are deltas 39 and
  // 40, both in miniblock 1, so only that miniblock needs the greater width.
  for (int i = 0; i < 130; ++i) values.push_back(i * 10 + (i == 40 ? 3 : 0));
  std::string out;
  EncodeDelta(values, &out);
  // Header (6 bytes: 80 01 04 82 01 00), block 1: min delta 7 (zigzag 0e),
  // widths: miniblock 0 all deltas 10 -> 3 (10-7) in 2 bits; miniblock 1
  // holds 13 and 7 -> up to 6, 3 bits; the rest 2 bits. The first body
  // byte packs four 3s.
  EXPECT_EQ(hex(out.substr(0, 12)), "80 01 04 82 01 00 0e 02 03 02 02 ff");
}

TEST(Thrift, CompactStructs) {
  std::string out;
  ThriftWriter w(&out);
  w.BeginStruct();
  w.I32(1, 3);                       // delta 1, i32: 15 06
  w.I64(2, -1);                      // delta 1, i64: 16 01
  w.Bool(3, true);                   // 11
  w.Bool(4, false);                  // 12
  w.Binary(20, "ab");                // delta 16: long form 08 28, 02 61 62
  // Field ids are counted afresh inside the nested struct, and the outer count resumes after it:
  // list 22 is again one past field 21.
  w.Struct(21);                      // 1c
  w.I16(1, 7);                       // 14 0e
  w.EndStruct();                     // 00
  // A list of 15 no longer fits the size nibble, whose value f announces a varint size; the list
  // of 2 below keeps its size in the nibble.
  w.List(22, ThriftType::kI32, 15);  // 19 f5 0f
  for (int i = 0; i < 15; ++i) w.ElemI32(0);
  w.List(23, ThriftType::kBoolTrue, 2);  // 19 21
  // As list elements booleans take a byte each, unlike boolean fields, whose value is part of the
  // field header.
  w.ElemBool(true);
  w.ElemBool(false);
  w.EndStruct();
  EXPECT_EQ(hex(out),
            "15 06 16 01 11 12 08 28 02 61 62 1c 14 0e 00 19 f5 0f "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 19 21 01 02 00");
}

TEST(IndexBounds, TextsAreCutTo16BytesAndStayBounds) {
  struct Case {
    const char* name;
    std::string v, lower, upper;
  } cases[] = {
      {"short text is kept", "Player-1", "Player-1", "Player-1"},
      {"16 bytes are kept", "0123456789abcdef", "0123456789abcdef", "0123456789abcdef"},
      {"long ascii", "Creature-0-1234-5678", "Creature-0-1234-", "Creature-0-1234."},
      {"a character across the cut", "abcdefghijklmno\xc3\xa9z", "abcdefghijklmno",
       "abcdefghijklmnp"},
      {"raising U+007F needs two bytes, so the one before is raised", "abcdefghijklmno\x7fzz",
       "abcdefghijklmno\x7f", "abcdefghijklmnp"},
      {"not UTF-8: bytes are raised",
       "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff",
       "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff",
       "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutLowerBound(c.v), c.lower);
    EXPECT_EQ(CutUpperBound(c.v), c.upper);
    EXPECT_LE(CutLowerBound(c.v), c.v);
    // An upper bound that differs from the text must be strictly greater. One equal to the text is
    // allowed, so a byte is appended to let the same comparison hold.
    EXPECT_GT(CutUpperBound(c.v) + (CutUpperBound(c.v) == c.v ? "\x01" : ""), c.v);
  }
  // No bound above 17 bytes of 0xff exists within 16 bytes: kept whole.
  std::string top(17, '\xff');
  EXPECT_EQ(CutUpperBound(top), top);
}

// Each byte that is not part of a valid sequence gets its own replacement: the three bytes of an
// encoded surrogate become three characters, not one.
TEST(ValidText, BadBytesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ascii", "Player-1-0A", "Player-1-0A"},
      {"valid multibyte", "\xc3\x86therl\xc3\xadght", "\xc3\x86therl\xc3\xadght"},
      {"lone bytes", "a\xff\xfe", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"truncated sequence", "ab\xe2\x80", "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"long ascii then a bad byte", "0123456789abcdef\x80", "0123456789abcdef\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(c.in), c.out);
    // Ties the two functions together: a text is valid exactly when the conversion leaves it
    // unchanged.
    EXPECT_EQ(IsUtf8(c.in), c.in == c.out);
    EXPECT_TRUE(IsUtf8(ToUtf8(c.in)));
  }
}

}  // namespace
}  // namespace qv::parquet
