#include "companion/platform/fileid/pathname.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

TEST(PathNameTest, CleanRootAndParent) {
  EXPECT_EQ(CleanPath("a/./b/../c//d/"), "a/c/d/");
  EXPECT_EQ(CleanPath("/x/../../y"), "/y");
  struct Row {
    const char* path;
    bool root;
  };
  const Row rows[] = {
      {"/", true},   {"/home", false}, {"/home/..", false},
#ifdef _WIN32
      {"C:/", true}, {"C:", true},     {"C:/Users", false},
#endif
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(IsRootPath(r.path), r.root);
  }
  EXPECT_EQ(ParentDir("/a/b/quorvane-companion"), "/a/b");
  EXPECT_EQ(ParentDir("quorvane-companion"), "");
}

TEST(PathNameTest, AbsoluteAndResolvedAgainstTheWorkingFolder) {
  const std::string cwd = WorkingDir();
  ASSERT_FALSE(cwd.empty());
  const std::string generic = CleanPath(cwd);
  EXPECT_EQ(AbsolutePath("x/../y"), generic + "/y");
  // The existing part resolved, the missing rest cleaned.
  auto here = ResolvedPath(cwd);
  auto resolved = ResolvedPath(cwd + "/./no-such-folder/../z");
  ASSERT_TRUE(here.has_value() && resolved.has_value());
  EXPECT_EQ(*resolved, *here + "/z");
  EXPECT_FALSE(TempDir().empty());
}

}  // namespace
}  // namespace qv::platform
