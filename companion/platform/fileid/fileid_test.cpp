#include "companion/platform/fileid/fileid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace qv::platform {
namespace {

class FileIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fileid-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  void write(const std::string& name, const std::string& data, bool append = false) {
    std::ofstream(dir_ + "/" + name, append ? std::ios::app : std::ios::trunc) << data;
  }
  std::string dir_;
  FileSystem& fs_ = SystemFileSystem();
};

TEST_F(FileIdTest, IdentityFollowsTheFileNotThePath) {
  write("a.txt", "one");
  auto first = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(first) << first.error().Message();
  write("a.txt", "two", /*append=*/true);
  auto appended = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(appended);
  EXPECT_TRUE(SameFile(*first, *appended));
  EXPECT_EQ(appended->size, 6);

  // Deleted and created again: often the very same inode number, so only
  // the birth time tells the two apart.
  ASSERT_EQ(unlink((dir_ + "/a.txt").c_str()), 0);
  write("a.txt", "three");
  auto again = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(again);
  EXPECT_FALSE(SameFile(*first, *again))
      << "inode " << first->id.index << " vs " << again->id.index << ", birth " << first->id.birthNs
      << " vs " << again->id.birthNs;
}

TEST_F(FileIdTest, StatReportsKindAndModificationTime) {
  write("a.txt", "x");
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/a.txt").c_str(), times, 0), 0);
  auto info = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isDir);
  EXPECT_TRUE(info->modTime.Equal(base::Time::FromUnix(1700000000, 250000000)));
  auto dir = fs_.Stat(dir_);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDir);
}

TEST_F(FileIdTest, ReadAtStopsAtTheEnd) {
  write("a.txt", "0123456789");
  auto f = fs_.OpenRead(dir_ + "/a.txt");
  ASSERT_TRUE(f);
  char buf[8];
  ReadOutcome r = (*f)->ReadAt(buf, 4, 3);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, 4), "3456");
  r = (*f)->ReadAt(buf, 8, 6);
  EXPECT_EQ(r.n, 4u);
  EXPECT_TRUE(r.err.Is(ErrEOF));
  r = (*f)->ReadAt(buf, 1, 10);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err.Is(ErrEOF));
}

TEST_F(FileIdTest, MissingPathsTellTheyAreMissing) {
  std::string missing = dir_ + "/none.txt";
  auto st = fs_.Stat(missing);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotExist(st.error()));
  EXPECT_EQ(st.error().Message(), "stat " + missing + ": No such file or directory");
  auto op = fs_.OpenRead(missing);
  ASSERT_FALSE(op);
  EXPECT_TRUE(IsNotExist(op.error()));
  auto ls = fs_.ListDir(dir_ + "/nodir");
  ASSERT_FALSE(ls);
  EXPECT_TRUE(IsNotExist(ls.error()));
}

TEST_F(FileIdTest, ListDirNamesEveryEntry) {
  write("b.txt", "");
  write("a.txt", "");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  auto names = fs_.ListDir(dir_);
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
}

}  // namespace
}  // namespace qv::platform
