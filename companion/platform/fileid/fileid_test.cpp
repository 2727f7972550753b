/*
 * Exercises the shared FileSystem object against real files on a POSIX system. Tests run in a
 * temporary folder of their own, prepare files mainly with plain system calls or the fixture's
 * write(), and compare what the interface reports with what was put on disk. A Result is true when
 * it holds a value, while a base::Error is true when something failed, so ASSERT_FALSE around a
 * write, rename or removal means that it succeeded.
 */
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
    // mkdtemp replaces the X's in place, so the template has to be a writable array, and dir_ is
    // copied from it only afterwards.
    char tmpl[] = "/tmp/fileid-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  void write(const std::string& name, const std::string& data, bool append = false) {
    // The stream is a temporary: it is flushed and closed at the end of the statement, so a Stat
    // or read that follows sees the bytes. Truncating an existing file keeps its inode; only an
    // unlink first gives a new file.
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
  // "one" plus "two" is 6 bytes: the identity held although the size changed.
  EXPECT_EQ(appended->Size, 6);

  // Deleted and created again: often the very same inode number, so only
  // the birth time tells the two apart.
  ASSERT_EQ(unlink((dir_ + "/a.txt").c_str()), 0);
  write("a.txt", "three");
  auto again = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(again);
  EXPECT_FALSE(SameFile(*first, *again))
      << "inode " << first->ID.Index << " vs " << again->ID.Index << ", birth " << first->ID.BirthNs
      << " vs " << again->ID.BirthNs;
}

TEST_F(FileIdTest, StatReportsKindAndModificationTime) {
  write("a.txt", "x");
  // Entry 0 is the access time, left alone by UTIME_OMIT. Entry 1 sets the modification time with
  // a quarter second, so a Stat that dropped the nanoseconds would fail the comparison below.
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/a.txt").c_str(), times, 0), 0);
  auto info = fs_.Stat(dir_ + "/a.txt");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->IsDir);
  EXPECT_TRUE(info->ModTime.Equal(base::Time::FromUnix(1700000000, 250000000)));
  auto dir = fs_.Stat(dir_);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->IsDir);
}

TEST_F(FileIdTest, ReadAtStopsAtTheEnd) {
  write("a.txt", "0123456789");
  auto f = fs_.OpenRead(dir_ + "/a.txt");
  ASSERT_TRUE(f);
  char buf[8];
  // The arguments are buffer, count, offset: 4 bytes from offset 3 of "0123456789" are "3456". A
  // read that is filled completely carries no error.
  ReadOutcome r = (*f)->ReadAt(buf, 4, 3);
  EXPECT_EQ(r.N, 4u);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Asks for 8 bytes at offset 6 where 4 remain: the short count and ErrEOF arrive together, so a
  // caller must use N before acting on Err.
  r = (*f)->ReadAt(buf, 8, 6);
  EXPECT_EQ(r.N, 4u);
  EXPECT_TRUE(r.Err.Is(ErrEOF));
  r = (*f)->ReadAt(buf, 1, 10);
  EXPECT_EQ(r.N, 0u);
  EXPECT_TRUE(r.Err.Is(ErrEOF));
}

TEST_F(FileIdTest, MissingPathsTellTheyAreMissing) {
  std::string missing = dir_ + "/none.txt";
  auto st = fs_.Stat(missing);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotExist(st.error()));
  // The full text is pinned: operation, path, then the system's reason.
  EXPECT_EQ(st.error().Message(), "stat " + missing + ": No such file or directory");
  auto op = fs_.OpenRead(missing);
  ASSERT_FALSE(op);
  EXPECT_TRUE(IsNotExist(op.error()));
  // A missing folder is an error, not an empty listing.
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
  // Directory order is up to the file system, so the names are sorted before comparing. The exact
  // match also shows that "." and ".." are left out.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
}

// A FIFO where a file should be must not block the reader waiting for a
// writer: it is refused at once.
TEST_F(FileIdTest, ReadsRefuseWhatIsNotARegularFileWithoutBlocking) {
  std::string fifo = dir_ + "/1.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto open = fs_.OpenRead(fifo);
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().Is(ErrNotRegular));
  EXPECT_EQ(open.error().Message(), "open " + fifo + ": not a regular file");
  // A folder is refused with the same error as the FIFO.
  auto whole = fs_.ReadFile(dir_);
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().Is(ErrNotRegular));
  // Stat still describes the FIFO; only opening it for its contents is refused.
  auto st = fs_.Stat(fifo);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->IsRegular);
  // Without a reader the system itself refuses (ENXIO); either way no wait.
  EXPECT_FALSE(fs_.OpenAppend(fifo));
}

TEST_F(FileIdTest, ReadFileStopsAtItsLimit) {
  // Sizes around the first read's 64 KiB and well past it; each read whole
  // up to a limit of its own size and refused one byte below.
  for (size_t size :
       {size_t{1}, size_t{100}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'x');
    // Puts a changing letter every 997 bytes (offset 0 'a', 997 'j', 1994 's'), so a block that is
    // lost, repeated or misplaced shows up, which a run of equal bytes would hide.
    for (size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>('a' + i % 26);
    write("a.txt", bytes);
    auto fits = fs_.ReadFile(dir_ + "/a.txt", static_cast<int64_t>(size));
    ASSERT_TRUE(fits);
    EXPECT_EQ(*fits, bytes);
    // For size 1 the limit here is 0, so 0 is a real limit and does not mean unlimited.
    auto over = fs_.ReadFile(dir_ + "/a.txt", static_cast<int64_t>(size) - 1);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().Is(ErrTooLarge));
  }
  write("a.txt", "");
  EXPECT_EQ(*fs_.ReadFile(dir_ + "/a.txt", 0), "");
}

TEST_F(FileIdTest, WriteAtomicReplacesOwnerOnlyAndLeavesNothingBehind) {
  write("a.json", "old");
  // The old file is readable by others, so the 0600 found below shows that the replacement does
  // not inherit the target's mode.
  ASSERT_EQ(chmod((dir_ + "/a.json").c_str(), 0644), 0);
  ASSERT_FALSE(fs_.WriteAtomic(dir_ + "/a.json", "new", {.Prefix = ".a-", .Suffix = ".json"}));
  EXPECT_EQ(*fs_.ReadFile(dir_ + "/a.json"), "new");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*fs_.ListDir(dir_), std::vector<std::string>{"a.json"});

  // The parent folder must exist already: WriteAtomic does not create it.
  base::Error err = fs_.WriteAtomic(dir_ + "/nodir/a.json", "x");
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsNotExist(err));
}

// A rename that fails (a folder holding a file stands at the target) says
// which names it moved and takes its temporary file away.
TEST_F(FileIdTest, WriteAtomicRemovesItsTemporaryFileWhenTheRenameFails) {
  ASSERT_EQ(mkdir((dir_ + "/a.json").c_str(), 0700), 0);
  write("a.json/inside", "x");
  base::Error err = fs_.WriteAtomic(dir_ + "/a.json", "new", {.Prefix = ".a-"});
  ASSERT_TRUE(err);
  // The temporary name has a varying part, so only the two ends of the message are compared.
  EXPECT_TRUE(err.Message().starts_with("rename " + dir_ + "/.a-")) << err.Message();
  EXPECT_TRUE(err.Message().ends_with(" " + dir_ + "/a.json: Is a directory")) << err.Message();
  EXPECT_EQ(*fs_.ListDir(dir_), std::vector<std::string>{"a.json"});
}

TEST_F(FileIdTest, MakeDirsRemoveAndRename) {
  // The trailing slash is accepted, and the missing parents are made along the way.
  ASSERT_FALSE(fs_.MakeDirs(dir_ + "/a/b/c/"));
  EXPECT_TRUE(fs_.Stat(dir_ + "/a/b/c")->IsDir);
  // Checks a folder in the middle of the path: the parents get 0700 too, not just the last one.
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs_.MakeDirs(dir_ + "/a/b"));  // already there
  write("f", "x");
  // The message names f, the component that stands in the way, rather than the f/g that was asked
  // for.
  EXPECT_EQ(fs_.MakeDirs(dir_ + "/f/g").Message(), "mkdir " + dir_ + "/f: Not a directory");

  ASSERT_FALSE(fs_.Rename(dir_ + "/f", dir_ + "/a/f"));
  EXPECT_EQ(*fs_.ReadFile(dir_ + "/a/f"), "x");
  // f was moved away just above, so its absence as a source is reported, unlike in Remove, which
  // accepts a missing file.
  base::Error gone = fs_.Rename(dir_ + "/f", dir_ + "/g");
  EXPECT_TRUE(IsNotExist(gone));
  EXPECT_FALSE(fs_.Remove(dir_ + "/a/f"));
  EXPECT_FALSE(fs_.Remove(dir_ + "/a/f"));  // already gone: no failure
  EXPECT_TRUE(IsNotExist(fs_.Stat(dir_ + "/a/f").error()));
}

// A log file left with a wider mode (by an older version or by hand)
// becomes owner-only when opened.
TEST_F(FileIdTest, OpenAppendAppendsAndMakesTheFileOwnerOnly) {
  write("log", "one\n");
  ASSERT_EQ(chmod((dir_ + "/log").c_str(), 0644), 0);
  auto f = fs_.OpenAppend(dir_ + "/log");
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_FALSE((*f)->Append("two\n"));
  ASSERT_FALSE((*f)->Sync());
  // Size covers the whole file, 4 bytes from before the open and 4 appended, not just what this
  // handle wrote.
  EXPECT_EQ(*(*f)->Size(), 8);
  EXPECT_EQ(*fs_.ReadFile(dir_ + "/log"), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qv::platform
