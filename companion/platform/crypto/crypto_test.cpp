/*
 * Checks the hashing, random and comparison functions through their public header, so the same
 * expectations hold for each system's implementation. Known digests are compared with both the
 * one-call hash and the stream fed in pieces. Random output cannot be predicted, so those tests
 * look at length, alphabet and repeats instead.
 */
#include "companion/platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv::platform {
namespace {

TEST(Crypto, SHA256MatchesTheStandardVectors) {
  struct Row {
    std::string in;
    std::string want;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    // Cut to 60 characters so that a failure on the million-byte row stays readable.
    SCOPED_TRACE(row.in.substr(0, 60));
    EXPECT_EQ(SHA256Hex(row.in), row.want);
    Digest256 d = SHA256(row.in);
    // Ties the raw digest to the hexadecimal text: for "abc" the leading "ba" must be byte 186.
    EXPECT_EQ(d[0], std::stoi(row.want.substr(0, 2), nullptr, 16));
    // The same bytes in pieces of every kind: none, one byte, uneven.
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65537}}) {
      if (piece == 1 && row.in.size() > 1000) continue;
      // A new stream for each piece size, since HexSum ends the one it is called on.
      SHA256Stream h;
      h.Add("");
      for (size_t at = 0; at < row.in.size(); at += piece) {
        // substr shortens the last piece: a million bytes in pieces of 65537 gives 15 full ones
        // and one of 16945.
        h.Add(std::string_view(row.in).substr(at, piece));
      }
      EXPECT_EQ(h.HexSum(), row.want) << "pieces of " << piece;
    }
  }
}

TEST(Crypto, RandomBytesAreFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; i++) {
    auto b = RandomBytes(16);
    ASSERT_TRUE(b) << b.error().Message();
    ASSERT_EQ(b->size(), 16u);
    // insert reports false for a value already in the set; with 16 random bytes a repeat by chance
    // is out of the question.
    EXPECT_TRUE(seen.insert(*b).second);
  }
  auto none = RandomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Crypto, URLTokensUseOnlyURLSafeCharactersWithoutPadding) {
  // 24 bytes make 32 characters; 16 would need padding in plain base64.
  for (auto [n, want] : {std::pair<size_t, size_t>{24, 32}, {16, 22}}) {
    for (int i = 0; i < 50; i++) {
      auto t = RandomURLToken(n);
      ASSERT_TRUE(t) << t.error().Message();
      // Six bits go into each character: 24 bytes are 192 bits, exactly 32 characters, while 16
      // bytes are 128 bits and need 22.
      ASSERT_EQ(t->size(), want);
      EXPECT_EQ(
          t->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
          std::string::npos)
          << *t;
    }
  }
}

TEST(Crypto, SecretsEqualComparesEveryByte) {
  struct Row {
    std::string a, b;
    bool equal;
  } rows[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "tokeN", false},
      {"Token", "token", false},
      {"token", "token!", false},
      {"token", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(SecretsEqual(row.a, row.b), row.equal);
  }
}

}  // namespace
}  // namespace qv::platform
