/*
 * Checks how the data folder is chosen from environment variables and that resolving it creates
 * the folders on disk. The variables come from a map instead of the process, so the choice can be
 * tested without changing the real environment. The creation test does use the real file system,
 * inside a temporary folder that is briefly the working folder.
 */
#include "companion/internal/paths/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "companion/platform/fileid/ops.h"
#include "testing/testkit/testkit.h"

namespace qv::paths {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

// Gives "" for a missing name, as SystemGetenv does. The map is captured by value, so the function
// stays usable after the argument is gone.
Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(HomeTest, ChoosesTheFolderFromTheEnvironment) {
  // The rel/../home row shows that the override is neither cleaned nor joined with anything, and
  // the one with an empty override that it falls through to AppData.
  struct Row {
    std::map<std::string, std::string> env;
    std::string want;
  } rows[] = {
#ifdef _WIN32
      {{{"QV_COMPANION_HOME", "rel\\..\\home"}, {"AppData", "C:\\Roam"}}, "rel\\..\\home"},
      {{{"QV_COMPANION_HOME", ""}, {"AppData", "C:\\Roam"}}, "C:\\Roam\\Quorvane"},
      {{{"AppData", "C:\\Roam\\"}}, "C:\\Roam\\Quorvane"},
#else
      {{{"QV_COMPANION_HOME", "rel/../home"}, {"AppData", "/roam"}}, "rel/../home"},
      {{{"QV_COMPANION_HOME", ""}, {"AppData", "/roam"}}, "/roam/Quorvane"},
#endif
      {{{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg" + kSep + "Quorvane"},
      {{{"HOME", "/home/u"}}, "/home/u" + kSep + ".config" + kSep + "Quorvane"},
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
  // The working folder belongs to the whole process. It is put back before the first assertion on
  // the result, as a failing ASSERT leaves the test at once and would strand later tests in this
  // folder.
  fs::path cwd = fs::current_path();
  fs::current_path(root);
  const std::string home = "a" + kSep + "b";
  auto dirs = Resolve(envOf({{"QV_COMPANION_HOME", home}}));
  fs::current_path(cwd);
  ASSERT_TRUE(dirs.has_value()) << dirs.error().Message();
  EXPECT_EQ(*dirs, (Dirs{home, home + kSep + "queue", home + kSep + "state", home + kSep + "logs",
                         home + kSep + "update"}));
  EXPECT_EQ(dirs->ConfigFile(), home + kSep + "config.json");
  for (const char* sub : {"a/b", "a/b/queue", "a/b/state", "a/b/logs", "a/b/update"}) {
    SCOPED_TRACE(sub);
    auto st = platform::LinkStat(root + "/" + sub);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(st->IsDir);
    EXPECT_EQ(st->Mode, testing::kOwnerOnlyDir);
  }
  // A second run finds them in place.
  fs::current_path(root);
  // Resolving must also work when all five folders exist, as on each start after the first.
  EXPECT_TRUE(Resolve(envOf({{"QV_COMPANION_HOME", home}})).has_value());
  fs::current_path(cwd);

  // A file where a folder should be stops it with the folder's name.
  std::string blocked = root + "/file";
  std::ofstream(blocked) << "x";
  // The parent of this home is a plain file, so creating Home itself fails and the message names
  // it, not one of the subfolders.
  auto bad = Resolve(envOf({{"QV_COMPANION_HOME", blocked + "/home"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("create " + blocked + "/home: "));
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv::paths
