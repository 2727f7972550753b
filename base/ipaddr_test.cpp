/*
 * Checks which address literals parse, to which bytes, and which of them count as loopback. The
 * loopback cases feed on the parser, so their inputs must be valid literals.
 */
#include "base/ipaddr.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::base {
namespace {

TEST(ParseIP, ReadsWhatInetPtonReads) {
  struct Row {
    std::string in;
    std::vector<unsigned char> want;
  } rows[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", std::vector<unsigned char>(16, 0)},
      {"0:0:0:0:0:0:0:1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:DB8::ff00:42", {0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42}},
      {"fe80::", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"::ffff:127.0.0.9", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 9}},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    auto got = ParseIP(row.in);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, row.want);
  }
  // Each text breaks one rule or more: "1:2:3:4:5:6:7" is a group short without "::", "1::2::3"
  // has two gaps, and the last one needs 14 + 4 bytes.
  for (std::string bad :
       {"", "localhost", "127.0.0", "127.0.0.1.", "127.0.0.01", "256.0.0.1", "1.2.3.4:80",
        ":::", ":1::2", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", "::g",
        "1:", "::1%lo", "[::1]", "::ffff:1.2.3", "1:2:3:4:5:6:7:1.2.3.4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseIP(bad));
  }
}

TEST(ParseIP, LoopbackAddresses) {
  for (std::string in : {"127.0.0.1", "127.255.0.3", "::1", "0::0:1", "::ffff:127.1.2.3"}) {
    SCOPED_TRACE(in);
    EXPECT_TRUE(IsLoopbackIP(*ParseIP(in)));
  }
  for (std::string in :
       {"128.0.0.1", "10.0.0.1", "::", "::2", "::ffff:10.0.0.1", "1::1", "::127.0.0.1"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(IsLoopbackIP(*ParseIP(in)));
  }
}

}  // namespace
}  // namespace qv::base
