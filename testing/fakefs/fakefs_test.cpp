#include "testing/fakefs/fakefs.h"

#include <gtest/gtest.h>

namespace qv::fakefs {
namespace {

TEST(FakeFileSystemTest, FailNthFailsExactlyThatCallAndKeepsTheOldContent) {
  FakeFileSystem fs;
  fs.MakeDir("/d");
  base::Error boom = base::Error::New("boom");
  fs.FailNth(Op::kRename, 2, boom);
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "one"));
  EXPECT_EQ(fs.WriteAtomic("/d/a", "two"), boom);
  EXPECT_EQ(fs.Read("/d/a"), "one");
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "three"));
  EXPECT_EQ(fs.Read("/d/a"), "three");
  EXPECT_EQ(fs.Count(Op::kRename), 3);
  EXPECT_EQ(fs.Mode("/d/a"), 0600);
}

TEST(FakeFileSystemTest, AFullDiskRefusesWritesAndChangesNothing) {
  FakeFileSystem fs;
  fs.MakeDir("/d");
  fs.SetCapacity(10);
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "12345"));
  base::Error err = fs.WriteAtomic("/d/b", "123456");
  EXPECT_EQ(err.Message(), "write /d/.tmp-1: No space left on device");
  EXPECT_FALSE(fs.Exists("/d/b"));
  auto log = fs.OpenAppend("/d/log");
  ASSERT_TRUE(log);
  ASSERT_FALSE((*log)->Append("12345"));
  EXPECT_TRUE((*log)->Append("x"));
  EXPECT_EQ(fs.Read("/d/log"), "12345");
}

TEST(FakeFileSystemTest, BehavesLikeTheSystemForFoldersAndSpecialFiles) {
  FakeFileSystem fs;
  EXPECT_TRUE(platform::IsNotExist(fs.WriteAtomic("/none/a", "x")));
  ASSERT_FALSE(fs.MakeDirs("/a/b"));
  fs.Write("/a/b/c/d.txt", "x");
  EXPECT_EQ(*fs.ListDir("/a"), std::vector<std::string>{"b"});
  EXPECT_EQ(*fs.ListDir("/a/b"), std::vector<std::string>{"c"});
  EXPECT_EQ(fs.MakeDirs("/a/b/c/d.txt/e").Message(), "mkdir /a/b/c/d.txt: Not a directory");
  fs.MakeSpecial("/a/fifo");
  EXPECT_TRUE(fs.OpenRead("/a/fifo").error().Is(platform::ErrNotRegular));
  EXPECT_FALSE(fs.Stat("/a/fifo")->IsRegular);
  EXPECT_FALSE(fs.Remove("/a/missing"));
  EXPECT_TRUE(platform::IsNotExist(fs.Rename("/a/missing", "/a/x")));
}

}  // namespace
}  // namespace qv::fakefs
