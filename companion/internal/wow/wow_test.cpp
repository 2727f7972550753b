/*
 * Runs the install finder against real folders in a temporary tree instead of a faked file system.
 * The fixture makes a new root before each test and removes it afterwards; its helpers create
 * installs and files from names relative to that root, and the tests hand the absolute paths to
 * the functions under test. Table rows run under SCOPED_TRACE, so a failure names its row. The
 * tests for candidates, folder names and display names need no fixture, as they work on strings
 * and an injected environment lookup.
 */
#include "companion/internal/wow/wow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "companion/platform/fileid/ops.h"
#include "testing/testkit/testkit.h"

namespace qv::wow {
namespace {

namespace fs = std::filesystem;

// Builds game folders in a temporary tree.
class WowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::MakeTestDir("qv-wow-");
    ASSERT_TRUE(made) << made.error().Message();
    root_ = *made;
  }
  void TearDown() override { testing::RemoveTestDir(root_); }

  // root/rel with the platform's separators.
  std::string path(const std::string& rel) { return root_ + testing::Native("/" + rel); }
  // An install at root/rel with a WTF folder and, when given, .flavor.info.
  std::string install(const std::string& rel, const std::string& flavorInfo = "") {
    std::string dir = path(rel);
    fs::create_directories(dir + "/WTF");
    // An empty flavorInfo writes no file, so the flavor has to come from the folder name. rel is
    // passed on, not dir, because file() puts root_ in front itself.
    if (!flavorInfo.empty()) file(rel + "/.flavor.info", flavorInfo);
    return dir;
  }
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    // Binary mode keeps line endings exactly as the tests give them, on Windows too. The stream is
    // a temporary, so it is flushed and closed at the end of this statement, before the code under
    // test opens the file.
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  std::vector<std::string> pathsOf(const std::vector<Install>& list) {
    std::vector<std::string> out;
    for (const Install& in : list) out.push_back(in.Path);
    return out;
  }

  std::string root_;
};

TEST_F(WowTest, DetectFindsOnlyTheServedFlavorEachPathOnce) {
  install("World of Warcraft/_retail_", "wow\n");
  std::string forever = install("World of Warcraft/_forever_", "wowf\n");
  std::string loc = path("World of Warcraft");

  // The repeated location checks that a path is reported once, and the missing one that a location
  // which does not exist is skipped without stopping the search.
  std::vector<Install> found = DetectIn({loc, path("missing"), loc});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Install{forever, "_forever_", forever + testing::Native("/Logs"),
                               forever + testing::Native("/WTF"), "wowf"}));
  EXPECT_TRUE(found[0].Forever());

  auto picked = Pick(loc);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(pathsOf(*picked), std::vector<std::string>{forever});

  base::JsonWriter w;
  Write(w, found[0]);
  // Paths as JSON texts (a Windows temporary folder holds backslashes).
  auto text = [](const std::string& v) { return base::JsonWriter().String(v).str(); };
  EXPECT_EQ(w.str(),
            "{\"path\":" + text(forever) +
                ",\"flavor\":\"_forever_\",\"logs\":" + text(forever + testing::Native("/Logs")) +
                ",\"wtf\":" + text(forever + testing::Native("/WTF")) + ",\"product\":\"wowf\"}");
}

TEST_F(WowTest, FlavorComesFromTheProductCodeThenTheFolderName) {
  // In row b the code wow outranks the folder name, so an install in _forever_ gets the flavor
  // _retail_. Row c has a code without a known folder: Flavor falls back to the folder name, yet
  // Forever() is false because a code is present. In row f blank lines and the line starting with
  // ! are passed over, the next is trimmed and lower-cased to wow_classic_era, and the later wow
  // is ignored. Row g yields no code, so the folder name decides.
  struct Row {
    std::string folder, flavorInfo, flavor, product;
    bool forever;
  } rows[] = {
      {"a/_forever_", "wowf", "_forever_", "wowf", true},
      {"b/_forever_", "wow\n", "_retail_", "wow", false},
      {"c/_forever_", "wow_mystery\n", "_forever_", "wow_mystery", false},
      {"d/_FOREVER_", "", "_FOREVER_", "", true},
      {"e/_ptr_", "", "_ptr_", "", false},
      {"f/anything", "\n  \n!header line\n  WoW_Classic_Era \r\nwow\n", "_classic_era_",
       "wow_classic_era", false},
      {"g/_forever_", "!only headers\n\n", "_forever_", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    Install in = InstallAt(install(row.folder, row.flavorInfo));
    EXPECT_EQ(in.Flavor, row.flavor);
    EXPECT_EQ(in.Product, row.product);
    EXPECT_EQ(in.Forever(), row.forever);
  }
}

TEST_F(WowTest, PickRefusesOtherFlavorsWithTheirWords) {
  // folder and path differ where the product code contradicts the name on disk: in the first row
  // wow gives the flavor _retail_ while the path still ends in _forever_. With two installs the
  // refusal carries the first by path, _classic_era_ before _retail_, and known is false because
  // there is more than one.
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> installs;  // folder, .flavor.info
    std::string folder, path;
    bool known;
    std::string words;
  } rows[] = {
      {"forever folder holding retail",
       {{"_forever_", "wow\n"}},
       "_retail_",
       "_forever_",
       true,
       "That is Retail. Quorvane runs on WoW Forever; pick its _forever_ "
       "folder."},
      {"unknown product",
       {{"_forever_", "wowz\n"}},
       "_forever_",
       "_forever_",
       false,
       "Quorvane runs on WoW Forever; pick its _forever_ folder."},
      {"two other flavors",
       {{"_retail_", ""}, {"_classic_era_", ""}},
       "_classic_era_",
       "_classic_era_",
       false,
       "Quorvane runs on WoW Forever; pick its _forever_ folder."},
      {"no display name",
       {{"_ptr_", ""}},
       "_ptr_",
       "_ptr_",
       false,
       "Quorvane runs on WoW Forever; pick its _forever_ folder."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // row is a reference into rows, so the pointer difference is its index and the first row gets
    // pick-0. Sharing one folder would let a row find the installs of earlier rows.
    std::string base = "pick-" + std::to_string(&row - rows);
    for (const auto& [folder, info] : row.installs) install(base + "/" + folder, info);
    auto picked = Pick(path(base));
    ASSERT_FALSE(picked.has_value());
    const Refusal* r = picked.error().As<Refusal>();
    ASSERT_NE(r, nullptr) << picked.error().Message();
    EXPECT_EQ(r->Folder, row.folder);
    EXPECT_EQ(r->Path, path(base + "/" + row.path));
    EXPECT_EQ(r->Known, row.known);
    EXPECT_EQ(r->Words(), row.words);
    EXPECT_EQ(picked.error().Message(), "not a Forever variant: " + r->Path);
  }
}

// A _forever_ folder that the game has not started in yet has no WTF: the
// refusal names the folder and what it lacks, whether the user picked that
// folder or the one above it.
TEST_F(WowTest, PickOfAForeverFolderWithoutWTFSaysWhatIsMissing) {
  fs::create_directories(path("game/_forever_/Logs"));
  fs::create_directories(path("game/_retail_"));  // no install either
  std::string forever = path("game/_forever_");
  // Both picks must report the same path: the _forever_ folder, even when its parent was picked.
  for (const char* rel : {"game/_forever_", "game"}) {
    SCOPED_TRACE(rel);
    auto picked = Pick(path(rel));
    ASSERT_FALSE(picked.has_value());
    const MissingWTF* m = picked.error().As<MissingWTF>();
    ASSERT_NE(m, nullptr) << picked.error().Message();
    EXPECT_EQ(m->Path, forever);
    EXPECT_EQ(picked.error().Message(), "no WTF folder in " + forever);
    EXPECT_EQ(m->Words(), "There is no WTF folder in " + forever +
                              ". The game makes it when it first starts: start WoW Forever "
                              "once, then pick the folder again.");
  }
}

TEST_F(WowTest, PickOfAFileAnEmptyFolderOrNothing) {
  file("plain.txt", "x");
  fs::create_directories(root_ + "/empty");
  // Both paths exist, so even the plain file gives ErrNotInstall; the open error is kept for the
  // missing path below.
  for (const char* rel : {"plain.txt", "empty"}) {
    SCOPED_TRACE(rel);
    auto picked = Pick(path(rel));
    ASSERT_FALSE(picked.has_value());
    EXPECT_TRUE(picked.error().Is(ErrNotInstall));
  }
  auto missing = Pick(path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("open " + path("missing") + ": "));
}

TEST_F(WowTest, AdvancedLoggingReadsTheFirstMatchingLine) {
  // "0" before "1" gives false because the first match decides. In the third row the lower-case
  // name does not match, so the second line counts, with an unquoted value and a carriage return.
  // A fourth field disqualifies a line, while tabs, runs of spaces, leading blanks and a missing
  // final newline do not.
  struct Row {
    std::string text;
    bool want;
  } rows[] = {
      {"SET advancedCombatLogging \"1\"\n", true},
      {"SET advancedCombatLogging \"0\"\nSET advancedCombatLogging \"1\"\n", false},
      {"SET advancedcombatlogging \"1\"\nSET advancedCombatLogging 1\r\n", true},
      {"SET advancedCombatLogging \"1\" x\n", false},
      {"SET gxApi \"D3D11\"\n", false},
      {"", false},
      {"  SET\tadvancedCombatLogging   \"1\"", true},
  };
  std::string dir = install("cfg/_forever_");
  Install in = InstallAt(dir);
  EXPECT_EQ(in.AdvancedLoggingPath(), dir + testing::Native("/WTF/Config.wtf"));
  // This has to run before the loop writes Config.wtf: a file that cannot be read is an error,
  // whereas an empty one is simply false.
  auto none = in.AdvancedLogging();
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().Message(),
              ::testing::StartsWith("read " + dir + testing::Native("/WTF/Config.wtf") + ": "));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    file("cfg/_forever_/WTF/Config.wtf", row.text);
    auto on = in.AdvancedLogging();
    ASSERT_TRUE(on.has_value()) << on.error().Message();
    EXPECT_EQ(*on, row.want);
  }
  // The first line has 70000 characters, over the limit of 65536, so the read fails although a
  // matching line follows.
  file("cfg/_forever_/WTF/Config.wtf", std::string(70000, 'x') + "\nSET advancedCombatLogging 1\n");
  EXPECT_FALSE(in.AdvancedLogging().has_value());
}

TEST_F(WowTest, AccountsAndSavedVariablesPaths) {
  std::string dir = install("acc/_forever_");
  Install in = InstallAt(dir);
  EXPECT_THAT(in.Accounts().error().Message(),
              ::testing::StartsWith("read " + dir + testing::Native("/WTF/Account") + ": "));
  // ZED is created before ABC, so the order expected below has to come from sorting.
  // SavedVariables and the plain file added next must both be left out.
  for (const char* sub : {"ZED", "SavedVariables", "ABC"}) {
    fs::create_directories(dir + "/WTF/Account/" + sub);
  }
  file("acc/_forever_/WTF/Account/file.txt", "x");
  auto accounts = in.Accounts();
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(*accounts, (std::vector<std::string>{dir + testing::Native("/WTF/Account/ABC"),
                                                 dir + testing::Native("/WTF/Account/ZED")}));
  // No .lua file has been written: the paths are built from the account folders without requiring
  // the files to exist.
  auto sv = in.SavedVariables("Quorvane");
  ASSERT_TRUE(sv.has_value());
  EXPECT_EQ(*sv, (std::vector<std::string>{
                     dir + testing::Native("/WTF/Account/ABC/SavedVariables/Quorvane.lua"),
                     dir + testing::Native("/WTF/Account/ZED/SavedVariables/Quorvane.lua")}));
}

TEST_F(WowTest, LastActivityIsTheNewestRegularFile) {
  std::string dir = install("act/_forever_");
  Install in = InstallAt(dir);
  EXPECT_FALSE(LastActivity(in).Any);  // no Logs
  fs::create_directories(dir + "/Logs/sub");
  EXPECT_FALSE(LastActivity(in).Any);  // only a sub-folder
  file("act/_forever_/Logs/a.txt", "a");
  file("act/_forever_/Logs/b.txt", "b");
  // The files are written moments apart, so their times are set by hand. b.txt is written last but
  // made older, 1000 against 2000, so the answer must come from a.txt. SetModTime returns an
  // error, which tests false on success.
  ASSERT_FALSE(platform::SetModTime(dir + "/Logs/a.txt", base::Time::FromUnix(2000)));
  ASSERT_FALSE(platform::SetModTime(dir + "/Logs/b.txt", base::Time::FromUnix(1000)));
  Activity a = LastActivity(in);
  ASSERT_TRUE(a.Any);
  EXPECT_EQ(a.At.Unix(), 2000);
}

TEST(CandidatesTest, ProgramFilesFirstThenTheFixedLocation) {
  // Each lookup holds its own copy of vars, so it outlives the map passed in. An unset name yields
  // an empty string.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
  };
#ifdef _WIN32
  // The last entry repeats the first: the candidate list keeps duplicates, and DetectIn drops them
  // later.
  const std::vector<std::string> windows = {"C:\\Program Files (x86)\\World of Warcraft",
                                            "C:\\Program Files\\World of Warcraft",
                                            "C:\\Program Files (x86)\\World of Warcraft"};
#else
  // Joined as this build joins paths.
  const std::vector<std::string> windows = {"C:\\Program Files (x86)/World of Warcraft",
                                            "C:\\Program Files/World of Warcraft",
                                            "C:\\Program Files (x86)\\World of Warcraft"};
#endif
  auto set = env({{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                  {"ProgramFiles", "C:\\Program Files"},
                  {"HOME", "/c/Users/u"}});
  // HOME (Git for Windows sets it) changes nothing on Windows.
  EXPECT_EQ(CandidatesFor(set, true), windows);
  // With both Program Files variables unset, just the fixed location remains; no entry is built
  // from an empty base.
  EXPECT_EQ(CandidatesFor(env({{"HOME", "/c/Users/u"}}), true),
            (std::vector<std::string>{"C:\\Program Files (x86)\\World of Warcraft"}));
#ifdef _WIN32
  EXPECT_EQ(Candidates(set), windows);
#else
  // The Wine prefix's folders, a Linux build's own.
  EXPECT_EQ(
      CandidatesFor(env({{"HOME", "/home/u"}}), false),
      (std::vector<std::string>{"/home/u/.wine/drive_c/Program Files (x86)/World of Warcraft",
                                "/home/u/.wine/drive_c/Program Files/World of Warcraft",
                                "/home/u/.wine/drive_c/Program Files (x86)/World of Warcraft"}));
  EXPECT_EQ(Candidates(set), CandidatesFor(set, false));
#endif
}

// These folders are not created, so there is no product code to read and the flavor comes from the
// path text. A trailing separator is dropped first, or the name would be empty. A backslash
// separates folders on Windows but is an ordinary character in a Linux name.
TEST(InstallAtTest, TheFlavorIsTheFolderNameAfterTheLastSeparator) {
  struct Row {
    std::string folder, flavor;
  } rows[] = {
#ifdef _WIN32
      {"C:\\Games\\World of Warcraft\\_forever_", "_forever_"},
      {"C:\\Games\\World of Warcraft\\_forever_\\", "_forever_"},
      {"C:/Games/World of Warcraft/_ptr_/", "_ptr_"},
#else
      {"/games/World of Warcraft/_forever_", "_forever_"},
      {"/games/World of Warcraft/_forever_/", "_forever_"},
      {"/games/World of Warcraft\\_ptr_", "World of Warcraft\\_ptr_"},  // part of the name
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(InstallAt(row.folder).Flavor, row.flavor);
  }
}

TEST(FlavorNameTest, NamesKnownFoldersExactly) {
  EXPECT_EQ(FlavorName("_retail_"), "Retail");
  EXPECT_EQ(FlavorName("_classic_beta_"), "Classic beta");
  EXPECT_EQ(FlavorName("_RETAIL_"), "_RETAIL_");
  EXPECT_TRUE(IsForever("_Forever_"));
  EXPECT_FALSE(IsForever("_forever_x"));
}

}  // namespace
}  // namespace qv::wow
