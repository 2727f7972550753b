#include "base/version.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::base {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareVersions, OrdersEveryForm) {
  struct Row {
    const char* a;
    const char* b;
    int want;  // -1, 0 or 1
  };
  const Row rows[] = {
      {"0.2.67", "0.2.66", 1},
      {"0.2.66", "0.2.66", 0},
      {"1.10", "1.9", 1},  // numeric, not textual
      {"0.3.0", "0.2.66", 1},
      // missing pieces count 0
      {"1.2", "1.2.0", 0},
      {"1.2", "1.2.0.1", -1},
      {"", "0", 0},
      {"", "0.1", -1},
      // leading zeros are plain digits
      {"1.02", "1.2", 0},
      {"1.010", "1.9", 1},
      {"007", "7.0", 0},
      // leading "v"s go, on every piece
      {"v2.0", "1.9", 1},
      {"vv2.0", "1.9", 1},
      {"1.v3", "1.2", 1},
      {"V2.0", "1.9", -1},  // only a lower-case "v": "V2" does not read
      // the text after "-" is ignored, but the "." split comes first
      {"1.2.0-rc1", "1.2.0", 0},
      {"1.2.0-beta.1", "1.2.0", 1},
      {"1.4-2", "1.4", 0},
      {"1.-5", "1.0", 0},  // "-" first: the piece is empty
      // non-digits count 0
      {"1.x", "1.0", 0},
      {"1.2a", "1.0", 0},
      {"1..2", "1.0.2", 0},
      {"1. 2", "1.0", 0},
      // a sign reads, out of range counts 0
      {"1.+2", "1.2", 0},
      {"99999999999999999999", "0", 0},
      {"9223372036854775807", "9223372036854775806", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(sign(CompareVersions(r.a, r.b)), r.want);
    EXPECT_EQ(sign(CompareVersions(r.b, r.a)), -r.want);
  }
}

}  // namespace
}  // namespace qv::base
