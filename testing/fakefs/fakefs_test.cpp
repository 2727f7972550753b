/*
 * Checks the two test file systems against the behaviour that code using them relies on.
 * FakeFileSystem is driven through scripted failures, a byte capacity, folders, special files and
 * file modes, while SizeLimited wraps the real system file system and works in a temporary folder
 * on disk. Each test builds its own instance, so nothing carries over between tests. An
 * operation's returned error is true on failure, so ASSERT_FALSE around a write means that it
 * succeeded.
 */
#include "testing/fakefs/fakefs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "companion/platform/fileid/ops.h"

namespace qv::fakefs {
namespace {

TEST(FakeFileSystemTest, FailNthFailsExactlyThatCallAndKeepsTheOldContent) {
  FakeFileSystem fs;
  fs.MakeDir("/d");
  base::Error boom = base::Error::New("boom");
  // Calls are counted from 1, so the first write's rename passes, the second gets `boom` and the
  // third passes again.
  fs.FailNth(Op::kRename, 2, boom);
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "one"));
  EXPECT_EQ(fs.WriteAtomic("/d/a", "two"), boom);
  EXPECT_EQ(fs.Read("/d/a"), "one");
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "three"));
  EXPECT_EQ(fs.Read("/d/a"), "three");
  // The failed rename counts too: three atomic writes, three renames.
  EXPECT_EQ(fs.Count(Op::kRename), 3);
  EXPECT_EQ(fs.Mode("/d/a"), 0600);
}

TEST(FakeFileSystemTest, AFullDiskRefusesWritesAndChangesNothing) {
  FakeFileSystem fs;
  fs.MakeDir("/d");
  // 5 bytes in /d/a leave 5 free, so the 6 bytes for /d/b are refused. The log's 5 bytes then fill
  // the disk exactly, which works only if the refused write gave its space back; one more byte
  // fails.
  fs.SetCapacity(10);
  ASSERT_FALSE(fs.WriteAtomic("/d/a", "12345"));
  base::Error err = fs.WriteAtomic("/d/b", "123456");
  // The error names the temporary file, because space runs out before the rename to /d/b.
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
  // Write creates the missing folder c, whereas WriteAtomic above fails when the parent is
  // missing.
  fs.Write("/a/b/c/d.txt", "x");
  EXPECT_EQ(*fs.ListDir("/a"), std::vector<std::string>{"b"});
  EXPECT_EQ(*fs.ListDir("/a/b"), std::vector<std::string>{"c"});
  // The error names the component that is a file, not the whole path asked for.
  EXPECT_EQ(fs.MakeDirs("/a/b/c/d.txt/e").Message(), "mkdir /a/b/c/d.txt: Not a directory");
  fs.MakeSpecial("/a/fifo");
  EXPECT_TRUE(fs.OpenRead("/a/fifo").error().Is(platform::ErrNotRegular));
  EXPECT_FALSE(fs.Stat("/a/fifo")->IsRegular);
  // In place of a file the program writes: refused, and left as it was.
  for (const char* at : {"/a/fifo", "/a/b"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(fs.WriteFileMode(at, "x", 0600).Message(),
              std::string("open ") + at + ": not a regular file");
    EXPECT_TRUE(fs.OpenAppend(at).error().Is(platform::ErrNotRegular));
  }
  EXPECT_FALSE(fs.Stat("/a/fifo")->IsRegular);
  EXPECT_TRUE(fs.Stat("/a/b")->IsDir);
  EXPECT_FALSE(fs.Remove("/a/missing"));
  EXPECT_TRUE(platform::IsNotExist(fs.Rename("/a/missing", "/a/x")));
}

TEST(FakeFileSystemTest, WritesWithAModeLikeTheSystem) {
  FakeFileSystem fs;
  ASSERT_FALSE(fs.MakeDirsMode("/g/a", 0755));
  EXPECT_EQ(fs.Mode("/g/a"), 0755);
  auto f = fs.CreateNew("/g/a/x.tmp", 0644);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_FALSE((*f)->Write("ab"));
  ASSERT_FALSE((*f)->Write("c"));
  ASSERT_FALSE((*f)->SetMode(0640));
  ASSERT_FALSE((*f)->Close());
  EXPECT_EQ(fs.Read("/g/a/x.tmp"), "abc");
  EXPECT_EQ(fs.Mode("/g/a/x.tmp"), 0640);
  auto again = fs.CreateNew("/g/a/x.tmp", 0644);
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsExist(again.error()));
  EXPECT_TRUE(platform::IsNotExist(fs.CreateNew("/none/x", 0644).error()));

  ASSERT_FALSE(fs.WriteFileMode("/g/a/x.tmp", "new", 0600));
  EXPECT_EQ(fs.Read("/g/a/x.tmp"), "new");
  EXPECT_EQ(fs.Mode("/g/a/x.tmp"), 0600);
  // The file holds 3 bytes, so 5 would not fit in 4 even with the old content gone. The old
  // content must survive the refusal.
  fs.SetCapacity(4);
  EXPECT_EQ(fs.WriteFileMode("/g/a/x.tmp", "12345", 0600).Message(),
            NoSpace("/g/a/x.tmp").Message());
  EXPECT_EQ(fs.Read("/g/a/x.tmp"), "new");
}

TEST(SizeLimitedTest, AWritePastTheLimitPutsInWhatFitsAndFails) {
  namespace stdfs = std::filesystem;
  auto dir = platform::MakeTempDir(stdfs::temp_directory_path().string(), "qv-limited-", 0700);
  ASSERT_TRUE(dir) << dir.error().Message();
  // A limit of -1 means no limit, so the next write passes at any length.
  SizeLimited fs(platform::SystemFileSystem(), -1);
  ASSERT_FALSE(fs.WriteFileMode(*dir + "/before", "no limit yet", 0644));
  fs.SetLimit(4);
  const std::string made = *dir + "/made";
  auto f = fs.CreateNew(made, 0644);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_FALSE((*f)->Write("ab"));
  // "ab" leaves room for two more bytes: "cd" is stored, "ef" is not, and the call still reports
  // an error.
  EXPECT_EQ((*f)->Write("cdef").Message(), NoSpace(made).Message());
  ASSERT_FALSE((*f)->Close());
  EXPECT_EQ(*platform::SystemFileSystem().ReadFile(made), "abcd");

  const std::string inPlace = *dir + "/in-place";
  // Another 4 bytes pass although `made` already holds 4, so the limit does not add up across
  // files.
  ASSERT_FALSE(fs.WriteFileMode(inPlace, "1234", 0644));
  EXPECT_EQ(fs.WriteFileMode(inPlace, "123456", 0644).Message(), NoSpace(inPlace).Message());
  EXPECT_EQ(*platform::SystemFileSystem().ReadFile(inPlace), "1234");

  // A replaced file keeps its old bytes, and no temporary file is left.
  ASSERT_FALSE(fs.WriteAtomic(inPlace, "wxyz"));
  EXPECT_EQ(fs.WriteAtomic(inPlace, "12345").Message(), NoSpace(inPlace).Message());
  EXPECT_EQ(*platform::SystemFileSystem().ReadFile(inPlace), "wxyz");
  // The three entries are before, made and in-place; a leftover temporary file would make four.
  EXPECT_EQ(platform::SystemFileSystem().ListDir(*dir)->size(), 3u);
  std::error_code ec;
  stdfs::remove_all(*dir, ec);
}

}  // namespace
}  // namespace qv::fakefs
