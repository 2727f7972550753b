/*
 * Checks the path functions through tables whose rows are run one by one, each under a trace that
 * names the row when it fails. Rows that carry a PathStyle run on any host, since splitting,
 * joining and comparing only look at characters. CleanPath, IsRootPath, AbsolutePath and
 * ResolvedPath take no style and go through std::filesystem, so their host-dependent expectations
 * sit behind _WIN32. The last test is the one that depends on the real working and temporary
 * folders.
 */
#include "companion/platform/fileid/pathname.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

// Two rules of lexical cleaning show here: "b/.." cancels out while the trailing separator stays,
// and in "/x/../../y" the second ".." has nothing left to take back at the root, so it is dropped.
TEST(PathNameTest, CleanRootAndParent) {
#ifdef _WIN32
  EXPECT_EQ(CleanPath("a/./b/../c//d/"), "a\\c\\d\\");
  EXPECT_EQ(CleanPath("/x/../../y"), "\\y");
#else
  EXPECT_EQ(CleanPath("a/./b/../c//d/"), "a/c/d/");
  EXPECT_EQ(CleanPath("/x/../../y"), "/y");
#endif
  struct Row {
    const char* path;
    bool root;
  };
  // "/home/.." is not a root because IsRootPath does not clean its argument: "home/.." still
  // stands below the "/". A caller that wants such a path caught has to clean it first.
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
}

// Both styles on every platform: the Windows forms are names, not files.
TEST(PathNameTest, SplitsByStyle) {
  struct Row {
    PathStyle style;
    const char* path;
    const char* parent;
    const char* base;
  };
  // The root decides where a split stops. In "\\server\share\a.txt" it is the first 15 characters,
  // so the parent keeps its last separator; "\\server\share" is all root, so it is its own parent
  // and has no base name. "C:x" has the root "C:" and gains no separator when split. In "/a//b"
  // both separators before "b" go, leaving "/a".
  const Row rows[] = {
      {kPosix, "/a/b/quorvane-companion", "/a/b", "quorvane-companion"},
      {kPosix, "/a/b/", "/a", "b"},
      {kPosix, "/a//b", "/a", "b"},
      {kPosix, "/a", "/", "a"},
      {kPosix, "/", "/", ""},
      {kPosix, "quorvane-companion", "", "quorvane-companion"},
      {kPosix, "", "", ""},
      {kPosix, "a\\b", "", "a\\b"},  // a backslash is part of a Linux name
      {kWin, "C:\\Users\\me\\quorvane-companion.exe", "C:\\Users\\me", "quorvane-companion.exe"},
      {kWin, "C:\\Games\\_forever_\\Logs/WoWCombatLog-x.txt", "C:\\Games\\_forever_\\Logs",
       "WoWCombatLog-x.txt"},
      {kWin, "C:/Games/Logs\\", "C:/Games", "Logs"},
      {kWin, "C:\\x", "C:\\", "x"},
      {kWin, "C:\\", "C:\\", ""},
      {kWin, "C:", "C:", ""},
      {kWin, "C:x", "C:", "x"},
      {kWin, "\\x", "\\", "x"},
      {kWin, "\\\\server\\share\\Logs\\a.txt", "\\\\server\\share\\Logs", "a.txt"},
      {kWin, "\\\\server\\share\\a.txt", "\\\\server\\share\\", "a.txt"},
      {kWin, "\\\\server\\share", "\\\\server\\share", ""},
      {kWin, "\\\\?\\C:\\very\\long", "\\\\?\\C:\\very", "long"},
      {kWin, "\\\\?\\C:\\x", "\\\\?\\C:\\", "x"},
      {kWin, "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\", "x"},
      {kWin, "quorvane-companion.exe", "", "quorvane-companion.exe"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(ParentDir(r.path, r.style), r.parent);
    EXPECT_EQ(BaseName(r.path, r.style), r.base);
  }
}

TEST(PathNameTest, JoinsWithTheStylesSeparator) {
  struct Row {
    PathStyle style;
    const char* dir;
    const char* name;
    const char* want;
  };
  // Only the name is converted to the style's separator. "C:/Games/" already ends in a separator
  // under Windows rules, so nothing is inserted and the result stays mixed. An empty folder adds
  // no separator either, as "\x\y" would turn a relative name into a rooted one.
  const Row rows[] = {
      {kPosix, "/home/me", "Logs", "/home/me/Logs"},
      {kPosix, "/home/me/", "Logs", "/home/me/Logs"},
      {kPosix, "/", "etc", "/etc"},
      {kPosix, "", "Logs", "Logs"},
      {kPosix, "/a", "b\\c", "/a/b\\c"},
      {kWin, "C:\\Games\\_forever_\\Logs", "WoWCombatLog-x.txt",
       "C:\\Games\\_forever_\\Logs\\WoWCombatLog-x.txt"},
      {kWin, "C:\\Games\\", "Logs", "C:\\Games\\Logs"},
      {kWin, "C:/Games/", "Logs", "C:/Games/Logs"},  // the folder kept as written
      {kWin, "C:\\Games", "Interface/AddOns", "C:\\Games\\Interface\\AddOns"},
      {kWin, "\\\\server\\share", "x", "\\\\server\\share\\x"},
      {kWin, "", "x/y", "x\\y"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.dir) + " + " + r.name);
    EXPECT_EQ(JoinPath(r.dir, r.name, r.style), r.want);
  }
  EXPECT_EQ(NativePath("C:\\a/b/c", kWin), "C:\\a\\b\\c");
  EXPECT_EQ(NativePath("/a/b", kPosix), "/a/b");
}

TEST(PathNameTest, SamePathByStyle) {
  struct Row {
    PathStyle style;
    const char* a;
    const char* b;
    bool same;
  };
  // "C:\Games" and "C:Games" differ because their roots are 3 and 2 characters long, and the root
  // is compared too. A ".." with nothing before it is kept in a relative path, so "../a" is not
  // "a", but dropped at a root, so "/.." is "/". Two empty paths are unequal because emptiness is
  // tested before anything is compared.
  const Row rows[] = {
      {kWin, "C:\\Games\\_forever_\\Logs/WoWCombatLog-x.txt",
       "C:\\Games\\_forever_\\Logs\\WoWCombatLog-x.txt", true},
      {kWin, "c:\\users\\ME\\Programs\\Quorvane\\", "C:\\Users\\me\\Programs\\Quorvane", true},
      {kWin, "C:\\a\\.\\b\\..\\c", "C:/a//c", true},
      {kWin, "\\\\?\\C:\\Games\\x", "C:\\Games\\x", true},
      {kWin, "\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x", true},
      {kWin, "\\\\SRV\\Share\\x", "//srv/share/x/", true},
      {kWin, "C:\\", "C:/", true},
      {kWin, "C:\\Games", "D:\\Games", false},
      {kWin, "C:\\Games", "C:Games", false},
      {kWin, "C:\\Games", "C:\\Games2", false},
      {kWin, "\\\\?\\C:\\x", "\\\\?\\C:\\y", false},
      {kWin, "", "", false},
      {kPosix, "/home/me/Logs/", "/home/me//Logs", true},
      {kPosix, "/home/me/./a/../Logs", "/home/me/Logs", true},
      {kPosix, "/home/Me", "/home/me", false},
      {kPosix, "/a\\b", "/a/b", false},
      {kPosix, "../a", "a", false},
      {kPosix, "/..", "/", true},
      {kPosix, "", "/", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    // Asked both ways round, since the answer must not depend on the order of the arguments.
    EXPECT_EQ(SamePath(r.a, r.b, r.style), r.same);
    EXPECT_EQ(SamePath(r.b, r.a, r.style), r.same);
  }
}

TEST(PathNameTest, ContainsByStyle) {
  struct Row {
    PathStyle style;
    const char* folder;
    const char* path;
    bool within;
  };
  // A shared prefix is not enough: after "C:\Users\me" the next character must be a separator,
  // which the "2" of "me2" is not. "C:\" ends in its own separator, so "C:\Users" passes without
  // that test. Cleaning comes first, which is why "/home/me/../you" is outside "/home/me".
  const Row rows[] = {
      {kWin, "C:\\Users\\me", "c:/users/ME/AppData", true},
      {kWin, "C:\\Users\\me\\", "C:\\Users\\me", true},
      {kWin, "C:\\", "C:\\Users", true},
      {kWin, "C:\\Users\\me", "C:\\Users\\me2", false},
      {kWin, "C:\\Users\\me\\AppData", "C:\\Users\\me", false},
      {kWin, "\\\\srv\\share", "\\\\?\\UNC\\srv\\share\\x", true},
      {kPosix, "/", "/home/me", true},
      {kPosix, "/home", "/home/me/..", true},
      {kPosix, "/home/me", "/home/me/../you", false},
      {kPosix, "/home/Me", "/home/me/x", false},
      {kPosix, "", "/home", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.folder) + " holds " + r.path);
    EXPECT_EQ(PathContains(r.folder, r.path, r.style), r.within);
  }
}

// Leaves the style argument out, so the default kHost is what gets tested.
TEST(PathNameTest, HostStyle) {
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\x", "y"), "C:\\x\\y");
  EXPECT_TRUE(SamePath("C:\\X\\", "c:/x"));
#else
  EXPECT_EQ(JoinPath("/x", "y"), "/x/y");
  EXPECT_FALSE(SamePath("/X", "/x"));
#endif
}

TEST(PathNameTest, AbsoluteAndResolvedAgainstTheWorkingFolder) {
  const std::string cwd = WorkingDir();
  ASSERT_FALSE(cwd.empty());
  // AbsolutePath cleans its whole result, so the expected value starts from the cleaned folder.
  const std::string clean = CleanPath(cwd);
  EXPECT_EQ(AbsolutePath("x/../y"), JoinPath(clean, "y"));
  // The existing part resolved, the missing rest cleaned.
  auto here = ResolvedPath(cwd);
  // Compared with the resolved folder, not with cwd itself, because resolving may change how the
  // existing part is spelled.
  auto resolved = ResolvedPath(cwd + "/./no-such-folder/../z");
  ASSERT_TRUE(here.has_value() && resolved.has_value());
  EXPECT_EQ(*resolved, JoinPath(*here, "z"));
  EXPECT_FALSE(TempDir().empty());
}

}  // namespace
}  // namespace qv::platform
