/*
 * Checks how versions are normalised and ordered, how .toc files are read and which processes
 * count as the game, mostly through tables of inputs and expected answers. SCOPED_TRACE names the
 * failing row, so one loop can serve many cases. The tests share no state and may run in any
 * order. The file cases write into temporary folders and the GameRunning cases use made-up process
 * lists, while the last test asks the real system.
 */
#include "companion/internal/addonupdater/families.h"

#include <gtest/gtest.h>

#include "testing/releasefix/releasefix.h"

namespace qv::addonupdater {
namespace {

TEST(VersionTest, NormalizeAndTags) {
  struct row {
    const char* in;
    const char* want;
  } rows[] = {
      {"1.4.0", "1.4.0"},
      {"  v1.2.3 \t", "1.2.3"},
      {"\xEF\xBB\xBFV2", "2"},
      {"addon-v0.9", "0.9"},
      {"data-v2026-12-01", "2026-12-01"},
      {"vv1", "v1"},
      {"addon-vv1.2", "v1.2"},
      {"x1", "x1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(NormalizeVersion(r.in), r.want);
  }
  EXPECT_EQ(AddonFamily.VersionOfTag("addon-v1.4.0"), "1.4.0");
  EXPECT_EQ(DataFamily.VersionOfTag("data-v2026-12-01"), "2026-12-01");
  // NormalizeVersion alone leaves "v1.2" here, as the table shows; the family's prefix is taken
  // off first, so the second "v" goes as well.
  EXPECT_EQ(AddonFamily.VersionOfTag("addon-vv1.2"), "1.2");
  ASSERT_EQ(Families().size(), 2u);
  EXPECT_EQ(Families()[0].Key, "addon");
  EXPECT_EQ(Families()[1].Folders, std::vector<std::string>{"QuorvaneData"});
}

// Pieces compare as numbers, so 1.10 beats 1.9, and a missing piece equals zero, so 1.4 does not
// beat 1.4.0. A "-beta" suffix alone does not make a version newer, but a further piece after it,
// as in "1.4.0-beta.1", does.
TEST(VersionTest, DottedOrder) {
  struct row {
    const char* a;
    const char* b;
    bool newer;
  } rows[] = {
      {"1.4.1", "1.4.0", true},
      {"1.4", "1.4.0", false},
      {"1.10", "1.9", true},
      {"1.4.0-beta", "1.4.0", false},
      {"1.4.0-beta.1", "1.4.0", true},
      {"", "1.0", false},
      {"0.1", "", true},
      {"v1.5", "1.4", true},
      // the self-updater's order: a "v" left inside a piece goes too
      {"1.v5", "1.4", true},
      {"vv1.5", "1.4", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(AddonFamily.Newer(r.a, r.b), r.newer);
  }
}

TEST(VersionTest, Dates) {
  int64_t a = 0, b = 0;
  // Mixed separators, repeated separators and a missing leading zero must all give the same day.
  for (const char* same : {"2026-12-01", "2026.12.01", "2026-12.1", "2026--12..01"}) {
    SCOPED_TRACE(same);
    ASSERT_TRUE(ParseDate(same, &a));
    ASSERT_TRUE(ParseDate("2026-12-01", &b));
    EXPECT_EQ(a, b);
  }
  // February 2025 has 28 days, so day 30 is two days past its end and lands on 2 March.
  ASSERT_TRUE(ParseDate("2025-02-30", &a));
  ASSERT_TRUE(ParseDate("2025-03-02", &b));
  EXPECT_EQ(a, b);
  // In turn: year below 2000, month above 12, two fields, a zero field, four fields, a field that
  // is no number, no fields at all, and day above 31.
  for (const char* bad : {"1999-12-31", "2026-13-01", "2026-12", "2026-00-10", "2026-12-01-1",
                          "2026-12-x", "", "2026-12-32"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDate(bad, &a));
  }
  EXPECT_TRUE(DataFamily.Newer("2026-12-02", "2026-12-01"));
  // The same day in another spelling is equal, hence not newer.
  EXPECT_FALSE(DataFamily.Newer("2026-12-01", "2026.12.1"));
  EXPECT_FALSE(DataFamily.Newer("soon", "2026-12-01"));
  EXPECT_TRUE(DataFamily.Newer("2026-01-01", ""));
  EXPECT_TRUE(DataFamily.Newer("v2026-01-01", "garbage"));
}

TEST(ReadVersionTest, Table) {
  struct row {
    const char* what;
    // A lone "-" means that no file is written, which differs from a file without a version line.
    std::string toc;  // "-": no file
    std::string version;
    bool found;
  } rows[] = {
      {"plain", "## Interface: 11200\n## Version: 1.4.0\n", "1.4.0", true},
      {"v prefix", "## Version: v1.2.3\r\n", "1.2.3", true},
      {"lower case, no spaces", "##version:2.0", "2.0", true},
      {"tag form", "## Version: addon-v0.9\n", "0.9", true},
      {"first wins", "## Version: 1\n## Version: 2\n", "1", true},
      {"byte-order mark", "\xEF\xBB\xBF## Version: 3\n", "3", true},
      {"indented", "   ##   Version  :  4 \n", "4", true},
      {"no version line", "## Title: Quorvane\n# Version: 5\nVersion: 6\n", "", true},
      {"no colon", "## Version 7\n", "", true},
      {"a long line ends the reading", "## Title: " + std::string(70000, 'x') + "\n## Version: 8\n",
       "", true},
      {"no file", "-", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh folder for each row stands in for AddOns, so a .toc from an earlier row cannot make
    // the "no file" row pass. The long title of 70000 characters exceeds the limit of 65536, which
    // hides the version line after it.
    testing::TempDir dir;
    if (r.toc != "-") testing::WriteFile(dir / "Quorvane/Quorvane.toc", r.toc);
    TocVersion got = ReadVersion(dir.path(), "Quorvane");
    EXPECT_EQ(got.Version, r.version);
    EXPECT_EQ(got.Found, r.found);
  }
}

TEST(ClientTest, Names) {
  for (const char* yes : {"Wow.exe", "WOW.EXE", "WowClassic.exe", "Wow-64.exe", "wow_b2.exe",
                          "wow.exe", "World of Warcraft", "World of Warcraft Classic",
                          "world of warcraft public test", "World of Warcraft Forever PTR"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(IsClientName(yes));
  }
  // These fail on a dot or space in the middle, text after or before the pattern, a missing
  // ".exe", an unlisted word and a doubled space.
  for (const char* no :
       {"Wow.1.exe", "Wow Classic.exe", "Wow.exe.bak", "xWow.exe", "Wow",
        "World of Warcraft Launcher", "World of Warcraft  Classic", "Battle.net.exe", ""}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(IsClientName(no));
  }
}

TEST(ClientTest, GameRunning) {
  // The parent is "/games/World of Warcraft", so a client directly in it counts, while one in
  // "_retail_" below it does not.
  const std::string install = "/games/World of Warcraft/_forever_";
  struct row {
    const char* what;
    std::vector<Proc> procs;
    bool running;
  } rows[] = {
      {"nothing", {}, false},
      {"inside", {{"Wow.exe", "/games/World of Warcraft/_forever_/Wow.exe"}}, true},
      {"other case", {{"Wow.exe", "/GAMES/world of warcraft/_FOREVER_/bin/Wow.exe"}}, true},
      {"one level up", {{"WowClassic.exe", "/games/World of Warcraft/WowClassic.exe"}}, true},
      {"another install", {{"Wow.exe", "/games/World of Warcraft/_retail_/Wow.exe"}}, false},
      {"a prefix is not inside",
       {{"Wow.exe", "/games/World of Warcraft/_forever_x/Wow.exe"}},
       false},
      {"unreadable path", {{"Wow.exe", ""}}, true},
      {"not a client",
       {{"notepad.exe", ""}, {"bash", "/games/World of Warcraft/_forever_/bash"}},
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GameRunning(install, r.procs), r.running);
  }
}

// Reads the machine's real process list, which holds at least this test program. Clients that
// happen to run are skipped, since their path may be filled or empty.
TEST(ClientTest, ListProcessesAsksPathsOnlyForClients) {
  auto procs = ListProcesses();
  ASSERT_TRUE(procs) << procs.error().Message();
  EXPECT_FALSE(procs->empty());
  for (const Proc& p : *procs)
    if (!IsClientName(p.Name)) {
      EXPECT_EQ(p.Path, "") << p.Name;
    }
}

}  // namespace
}  // namespace qv::addonupdater
