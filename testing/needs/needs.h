// What a test does when this machine lacks something it needs: the shared
// test data, a tool or a package. It is skipped, saying what is missing;
// under CI (the environment variable CI is "true"), whose set-up provides
// all of them, the lack is a fault of the set-up and the test fails instead.
//
//   std::string why;
//   std::string dir = reallogs::Dir(&why);
//   if (dir.empty()) return needs::Missing(why);
//
// Only for what a machine may lack; a case that a platform cannot run (a
// limit of Wine, say) skips with GTEST_SKIP as before. Header-only test
// support, never linked into the program.
//
// May use: no other component.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::needs {

// Whether the tests run under CI: CI=true.
inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Skips the running test (or fails it under CI), saying `why`. Call it as
// `return needs::Missing(why);`: like GTEST_SKIP it ends only itself.
inline void Missing(const std::string& why) {
  if (UnderCI()) GTEST_FAIL() << "missing under CI (CI=true), whose set-up provides it: " << why;
  GTEST_SKIP() << why;
}

}  // namespace qv::needs
