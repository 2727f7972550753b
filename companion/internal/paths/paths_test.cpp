#include "companion/internal/paths/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "companion/platform/fileid/ops.h"

namespace qv::paths {
namespace {

namespace fs = std::filesystem;

Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(HomeTest, ChoosesTheFolderFromTheEnvironment) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string want;
  } rows[] = {
      {{{"QV_COMPANION_HOME", "rel/../home"}, {"AppData", "/roam"}}, "rel/../home"},
      {{{"QV_COMPANION_HOME", ""}, {"AppData", "/roam"}}, "/roam/Quorvane"},
      {{{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/Quorvane"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/Quorvane"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    auto home = Home(envOf(row.env));
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, row.want);
  }
  auto none = Home(envOf({}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "locate the application directory: %AppData% is not defined");
}

TEST(ResolveTest, CreatesEveryFolderOwnerOnlyRelativeToTheWorkingFolder) {
  auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-paths-", 0700);
  ASSERT_TRUE(made) << made.error().Message();
  std::string root = *made;
  fs::path cwd = fs::current_path();
  fs::current_path(root);
  auto dirs = Resolve(envOf({{"QV_COMPANION_HOME", "a/b"}}));
  fs::current_path(cwd);
  ASSERT_TRUE(dirs.has_value()) << dirs.error().Message();
  EXPECT_EQ(*dirs, (Dirs{"a/b", "a/b/queue", "a/b/state", "a/b/logs", "a/b/update"}));
  EXPECT_EQ(dirs->ConfigFile(), "a/b/config.json");
  for (const char* sub : {"a/b", "a/b/queue", "a/b/state", "a/b/logs", "a/b/update"}) {
    SCOPED_TRACE(sub);
    auto st = platform::LinkStat(root + "/" + sub);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(st->IsDir);
#ifdef _WIN32
    EXPECT_EQ(st->Mode, 0666u);  // the profile's own access rules keep it the user's
#else
    EXPECT_EQ(st->Mode, 0700u);
#endif
  }
  // A second run finds them in place.
  fs::current_path(root);
  EXPECT_TRUE(Resolve(envOf({{"QV_COMPANION_HOME", "a/b"}})).has_value());
  fs::current_path(cwd);

  // A file where a folder should be stops it with the folder's name.
  std::string blocked = root + "/file";
  std::ofstream(blocked) << "x";
  auto bad = Resolve(envOf({{"QV_COMPANION_HOME", blocked + "/home"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("create " + blocked + "/home: "));
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv::paths
