/*
 * Checks FindKnownFolder against the real user folders on Windows, and elsewhere against
 * environment variables the test sets itself. The Windows half looks only for a typical fragment
 * of each path, since the rest depends on the user. The other half walks one chain of fallbacks in
 * a single test, each expectation relying on the variables left by the steps before it.
 */
#include "companion/platform/knownfolders/knownfolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::platform {
namespace {

#ifdef _WIN32
TEST(KnownFoldersTest, ResolvesTheUsersFolders) {
  auto local = FindKnownFolder(KnownFolder::kLocalAppData);
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_NE(local->find("AppData\\Local"), std::string::npos) << *local;
  auto programs = FindKnownFolder(KnownFolder::kPrograms);
  ASSERT_TRUE(programs) << programs.error().Message();
  EXPECT_NE(programs->find("Start Menu\\Programs"), std::string::npos) << *programs;
}
#else
TEST(KnownFoldersTest, FollowsTheXdgDataFolder) {
  // Copied into strings, because the setenv calls below may invalidate the pointer getenv
  // returned.
  std::string keepXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string keepHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/ana", 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(FindKnownFolder(KnownFolder::kLocalAppData).value_or(""), "/home/ana/.local/share");
  ::setenv("XDG_DATA_HOME", "/data/ana", 1);
  EXPECT_EQ(FindKnownFolder(KnownFolder::kPrograms).value_or(""), "/data/ana/applications");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(FindKnownFolder(KnownFolder::kLocalAppData).value_or(""), "/home/ana/.local/share");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(FindKnownFolder(KnownFolder::kLocalAppData));
  ::setenv("HOME", keepHome.c_str(), 1);
  if (!keepXdg.empty()) ::setenv("XDG_DATA_HOME", keepXdg.c_str(), 1);
}
#endif

}  // namespace
}  // namespace qv::platform
