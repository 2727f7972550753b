// Nothing is lost under kills and network faults: the short soak (the long
// one is the qv-capture-soak command).
#include "testing/capturerig/soak.h"

#include <gtest/gtest.h>

namespace qv::pipeline {
namespace {

TEST(Soak, KillsAndFaultsLoseNothing) {
  capturerig::SoakOptions o{.Child = QV_CAPTURE_CHILD, .Seed = 3, .Bytes = 6 << 20, .Kills = 6};
  capturerig::SoakResult r = capturerig::RunSoak(o);
  EXPECT_TRUE(r.Problems.empty()) << r.Text();
  EXPECT_EQ(r.KillsSurvived, 6);
  EXPECT_GT(r.Reports, 0);
  EXPECT_GT(r.BytesChecked, 0);
  EXPECT_GT(r.FaultsInjected, 0);
  std::printf("%s\n", r.Text().c_str());
}

}  // namespace
}  // namespace qv::pipeline
