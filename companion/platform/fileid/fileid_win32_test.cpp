#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "companion/platform/fileid/fileid.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class WindowsFileIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / "qv-fileid-test").string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) { return dir_ + "\\" + name; }

  // Opens a file for appending as the game does while it writes its log:
  // others may read and write it, but not delete or rename it.
  win32::Handle openAsTheGame(const std::string& p) {
    return win32::Handle(CreateFileW(win32::Widen(p).c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  static void append(const win32::Handle& h, std::string_view data) {
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr));
  }

  std::string dir_;
  FileSystem& fs_ = SystemFileSystem();
};

TEST_F(WindowsFileIdTest, IdentityFollowsTheFileAcrossRenamesNotThePath) {
  std::string a = path("a.txt"), b = path("b.txt");
  {
    win32::Handle h = openAsTheGame(a);
    ASSERT_TRUE(h.valid());
    append(h, "one");
  }
  auto first = fs_.Stat(a);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Size, 3);
  EXPECT_FALSE(first->IsDir);

  ASSERT_TRUE(MoveFileExW(win32::Widen(a).c_str(), win32::Widen(b).c_str(), 0));
  auto renamed = fs_.Stat(b);
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(SameFile(*first, *renamed));

  // The game starts a new log under the old name while the old one is
  // kept elsewhere. (After a delete, NTFS gives the next file a new
  // sequence number in its index; Wine reuses the host's inode number, so
  // that case is not checked here.)
  {
    win32::Handle h = openAsTheGame(a);
    append(h, "again");
  }
  auto recreated = fs_.Stat(a);
  ASSERT_TRUE(recreated);
  EXPECT_FALSE(SameFile(*first, *recreated));
  EXPECT_TRUE(SameFile(*first, *fs_.Stat(b)));
}

TEST_F(WindowsFileIdTest, FileTheGameHoldsOpenIsReadAsItGrows) {
  std::string log = path("WoWCombatLog.txt");
  win32::Handle game = openAsTheGame(log);
  ASSERT_TRUE(game.valid());
  append(game, "12/1 20:00:00.000  COMBAT_LOG_VERSION,22\n");

  auto file = fs_.OpenRead(log);
  ASSERT_TRUE(file) << file.error().Message();
  auto st = fs_.Stat(log);
  ASSERT_TRUE(st);
  const int64_t header = 41;
  EXPECT_EQ(st->Size, header);

  append(game, "more\n");
  auto grown = fs_.Stat(log);  // current while the game holds the file
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->Size, header + 5);

  char buf[16] = {};
  ReadOutcome r = (*file)->ReadAt(buf, 5, header);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(std::string(buf, r.N), "more\n");
  r = (*file)->ReadAt(buf, 10, header + 2);
  EXPECT_EQ(r.N, 3u);
  EXPECT_TRUE(r.Err.Is(ErrEOF));
}

TEST_F(WindowsFileIdTest, OurOpenHandleNeverBlocksRenameOrDelete) {
  std::string log = path("log.txt");
  {
    win32::Handle h = openAsTheGame(log);
    append(h, "x");
  }
  auto file = fs_.OpenRead(log);
  ASSERT_TRUE(file);
  std::string moved = path("moved.txt");
  EXPECT_TRUE(MoveFileExW(win32::Widen(log).c_str(), win32::Widen(moved).c_str(), 0));
  EXPECT_TRUE(DeleteFileW(win32::Widen(moved).c_str()));
}

// Windows refuses to replace a file that a reader holds open, even one
// opened to share deletion: a state file read for the status page at the
// moment the pipeline saves it. The save waits for the reader instead of
// failing, and gives up (with the system's error) only on a file held on.
TEST_F(WindowsFileIdTest, AReplaceWaitsForAReaderOfTheTarget) {
  std::string state = path("state.json");
  ASSERT_FALSE(fs_.WriteAtomic(state, "old"));
  auto reader = fs_.OpenRead(state);
  ASSERT_TRUE(reader) << reader.error().Message();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    reader->reset();
  });
  base::Error err = fs_.WriteAtomic(state, "new", {.Prefix = ".state-"});
  closer.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(*fs_.ReadFile(state), "new");

  auto held = fs_.OpenRead(state);
  ASSERT_TRUE(held);
  err = fs_.WriteAtomic(state, "newer", {.Prefix = ".state-"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("rename"), std::string::npos) << err.Message();
  held->reset();
  EXPECT_EQ(*fs_.ReadFile(state), "new");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"state.json"}) << "no temporary file stays";
}

TEST_F(WindowsFileIdTest, MissingPathsAndListing) {
  auto missing = fs_.Stat(path("none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().Message();
  EXPECT_TRUE(IsNotExist(fs_.OpenRead(path("none.txt")).error()));
  EXPECT_TRUE(IsNotExist(fs_.ListDir(path("nodir")).error()));

  fs::create_directories(path("Logs"));
  { win32::Handle h = openAsTheGame(path("a.txt")); }
  auto names = fs_.ListDir(dir_);
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Logs", "a.txt"}));
  auto d = fs_.Stat(path("Logs"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->IsDir);
}

TEST_F(WindowsFileIdTest, TheWritingOperations) {
  ASSERT_FALSE(fs_.MakeDirs(path("a\\b\\c")));
  EXPECT_TRUE(fs_.Stat(path("a\\b\\c"))->IsDir);
  EXPECT_FALSE(fs_.MakeDirs(path("a\\b")));  // already there

  std::string target = path("a\\state.json");
  ASSERT_FALSE(fs_.WriteAtomic(target, "one", {.Prefix = ".state-", .Suffix = ".json"}));
  ASSERT_FALSE(fs_.WriteAtomic(target, "two", {.Prefix = ".state-", .Suffix = ".json"}));
  EXPECT_EQ(*fs_.ReadFile(target), "two");
  auto names = fs_.ListDir(path("a"));
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"b", "state.json"}));
  EXPECT_TRUE(fs_.Stat(target)->IsRegular);
  EXPECT_TRUE(fs_.ReadFile(path("a")).error().Is(ErrNotRegular));

  auto log = fs_.OpenAppend(path("a\\companion.log"));
  ASSERT_TRUE(log) << log.error().Message();
  ASSERT_FALSE((*log)->Append("x\n"));
  // A second opener (another launch of the program) appends beside the first.
  auto other = fs_.OpenAppend(path("a\\companion.log"));
  ASSERT_TRUE(other) << other.error().Message();
  ASSERT_FALSE((*other)->Append("o\n"));
  ASSERT_FALSE((*log)->Append("y\n"));
  ASSERT_FALSE((*log)->Sync());
  EXPECT_EQ(*(*log)->Size(), 6);
  other->reset();
  log->reset();

  ASSERT_FALSE(fs_.Rename(path("a\\companion.log"), path("a\\companion.log.1")));
  EXPECT_EQ(*fs_.ReadFile(path("a\\companion.log.1")), "x\no\ny\n");
  EXPECT_TRUE(IsNotExist(fs_.Rename(path("a\\none"), path("a\\other"))));
  EXPECT_FALSE(fs_.Remove(path("a\\companion.log.1")));
  EXPECT_FALSE(fs_.Remove(path("a\\companion.log.1")));  // already gone
  EXPECT_TRUE(IsNotExist(fs_.Stat(path("a\\companion.log.1")).error()));
}

}  // namespace
}  // namespace qv::platform
