/*
 * Checks that text keys are found by view, that the hash tells near-equal texts apart, and that
 * the address cache answers only for the same text at the same address.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(StringMap, FindsByView) {
  StringMap<int> m;
  m.emplace("Player-1-0A", 1);
  std::string_view key = "xPlayer-1-0Ax";
  EXPECT_EQ(m.find(key.substr(1, 11))->second, 1);
  EXPECT_EQ(m.find(std::string_view("Player-1-0B")), m.end());
  // Nine bytes are one whole word and a tail of one, so these two differ only in the tail.
  EXPECT_NE(HashBytes("abcdefgh1"), HashBytes("abcdefgh2"));
  // Both tails fill up with zeros to the same word; only the length mixed into the starting value
  // separates them.
  EXPECT_NE(HashBytes(std::string_view("a\0", 2)),
            HashBytes("a"));  // length counts
}

TEST(AddressCache, HitsOnlyTheSameTextAtTheSameAddress) {
  StringMap<int> m;
  auto it = m.emplace("Creature-0-1", 7).first;
  AddressCache<int> cache;
  char buf[] = "Creature-0-1";
  std::string_view key(buf);
  EXPECT_EQ(cache.Find(key), nullptr);
  cache.Put(key, &it->first, &it->second);
  EXPECT_EQ(cache.Find(key), &it->second);
  EXPECT_EQ(cache.Find(std::string("Creature-0-1")),
            nullptr);  // another address
  buf[11] = '2';       // the address now holds another text
  EXPECT_EQ(cache.Find(key), nullptr);

  // Restores the text, so that the nulls below come from emptied caches and not from a key
  // mismatch.
  buf[11] = '1';
  AddressCache<int> copy = cache;
  EXPECT_EQ(copy.Find(key), nullptr);  // copies start empty
  AddressCache<int> moved = std::move(cache);
  EXPECT_EQ(moved.Find(key), nullptr);
  EXPECT_EQ(cache.Find(key), nullptr);  // NOLINT: a move empties both
}

}  // namespace
}  // namespace qv::base
