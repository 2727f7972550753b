// The file-system operations on the machine's disk, the same cases on Linux
// and under Wine.
#include "companion/platform/fileid/ops.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "companion/platform/syserr/syserr.h"

namespace qv::platform {
namespace {

namespace stdfs = std::filesystem;

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = MakeTempDir(stdfs::temp_directory_path().string(), "qv-ops-", 0700);
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string read(const std::string& p) {
    auto got = SystemFileSystem().ReadFile(p);
    return got ? *got : "<" + got.error().Message() + ">";
  }

  std::string dir_;
};

TEST_F(OpsTest, CreateNewWritesAFileThatWasNotThere) {
  auto f = CreateNew(path("new.txt"), 0644);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_FALSE((*f)->Write("hello "));
  ASSERT_FALSE((*f)->Write("world"));
  ASSERT_FALSE((*f)->Sync());
  ASSERT_FALSE((*f)->Close());
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ(read(path("new.txt")), "hello world");

  auto again = CreateNew(path("new.txt"), 0644);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsExist(again.error())) << again.error().Message();
  EXPECT_EQ(read(path("new.txt")), "hello world");
}

// Someone who can write into the game's folder plants a link where a
// temporary file will be made: the write must not land in what it names.
// Windows makes symbolic links only with a privilege (and Wine makes none),
// so there the planted name is a hard link.
TEST_F(OpsTest, CreateNewNeverWritesThroughAPlantedLink) {
  ASSERT_FALSE(WriteFileMode(path("victim.txt"), "keep me", 0644));
  ASSERT_FALSE(MakeHardLink(path("victim.txt"), path("hard.tmp")));
  auto hard = CreateNew(path("hard.tmp"), 0644);
  ASSERT_FALSE(hard);
  EXPECT_TRUE(IsExist(hard.error())) << hard.error().Message();
  EXPECT_EQ(read(path("victim.txt")), "keep me");
#ifndef _WIN32
  ASSERT_FALSE(MakeLink(path("victim.txt"), path("planted.tmp")));
  auto f = CreateNew(path("planted.tmp"), 0644);
  ASSERT_FALSE(f);
  EXPECT_TRUE(IsExist(f.error())) << f.error().Message();
  EXPECT_EQ(read(path("victim.txt")), "keep me");

  // A dangling link is refused too: nothing is made at its target.
  ASSERT_FALSE(MakeLink(path("nowhere.txt"), path("dangling.tmp")));
  EXPECT_FALSE(CreateNew(path("dangling.tmp"), 0644));
  EXPECT_FALSE(LinkStat(path("nowhere.txt")));

  auto seen = LinkStat(path("planted.tmp"));
  ASSERT_TRUE(seen) << seen.error().Message();
  EXPECT_TRUE(seen->IsLink);
  EXPECT_FALSE(seen->IsRegular);
  auto followed = SystemFileSystem().Stat(path("planted.tmp"));
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->IsRegular);
  EXPECT_FALSE(followed->IsLink);
#endif
}

TEST_F(OpsTest, AHardLinkIsAnotherNameOfTheSameFile) {
  ASSERT_FALSE(WriteFileMode(path("first.txt"), "shared", 0644));
  ASSERT_FALSE(MakeHardLink(path("first.txt"), path("second.txt")));
  EXPECT_EQ(read(path("second.txt")), "shared");
  auto first = SystemFileSystem().Stat(path("first.txt"));
  auto second = SystemFileSystem().Stat(path("second.txt"));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(SameFile(*first, *second));
  auto itself = LinkStat(path("second.txt"));  // a plain file, not a link
  ASSERT_TRUE(itself);
  EXPECT_FALSE(itself->IsLink);
  EXPECT_TRUE(itself->IsRegular);
  EXPECT_TRUE(IsExist(MakeHardLink(path("first.txt"), path("second.txt"))));
  EXPECT_TRUE(IsNotExist(MakeHardLink(path("missing.txt"), path("third.txt"))));
}

// A read-only file is no obstacle to its removal nor to its replacement
// by a rename (Windows needs its attribute dropped first); what replaces it
// keeps its own mode.
TEST_F(OpsTest, AReadOnlyFileIsRemovedOrReplaced) {
  ASSERT_FALSE(WriteFileMode(path("left.tmp"), "x", 0444));
  EXPECT_EQ(LinkStat(path("left.tmp"))->Mode & 0222, 0u);
  ASSERT_FALSE(SystemFileSystem().Remove(path("left.tmp")));
  EXPECT_TRUE(IsNotExist(LinkStat(path("left.tmp")).error()));

  FileSystem& fs = SystemFileSystem();
  using RenameFn = std::function<base::Error(const std::string&, const std::string&)>;
  const std::vector<std::pair<const char*, RenameFn>> renames = {
      {"Move", [](const std::string& a, const std::string& b) { return Move(a, b); }},
      {"Rename", [&](const std::string& a, const std::string& b) { return fs.Rename(a, b); }},
  };
  for (const auto& [name, rename] : renames) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(WriteFileMode(path("saved.lua"), "old", 0444));
    ASSERT_FALSE(WriteFileMode(path("saved.lua.tmp"), "new", 0644));
    ASSERT_FALSE(rename(path("saved.lua.tmp"), path("saved.lua")));
    auto st = LinkStat(path("saved.lua"));
    ASSERT_TRUE(st);
    EXPECT_NE(st->Mode & 0200, 0u);
    auto got = fs.ReadFile(path("saved.lua"));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "new");
    ASSERT_FALSE(Chmod(path("saved.lua"), 0644));
    ASSERT_FALSE(fs.Remove(path("saved.lua")));
  }
  // The atomic write replaces one as well.
  ASSERT_FALSE(WriteFileMode(path("state.json"), "old", 0444));
  ASSERT_FALSE(fs.WriteAtomic(path("state.json"), "new"));
  EXPECT_EQ(*fs.ReadFile(path("state.json")), "new");
}

TEST_F(OpsTest, TemporaryNamesAreFreshAndKeepTheirShape) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  std::set<std::string> names;
  for (int i = 0; i < 20; i++) {
    auto t = CreateTemp(dir_, ".inbox-", ".tmp", 0600);
    ASSERT_TRUE(t) << t.error().Message();
    ASSERT_FALSE(t->File->Close());
    EXPECT_TRUE(t->Path.starts_with(dir_ + sep + ".inbox-")) << t->Path;
    std::string name = stdfs::path(t->Path).filename().string();
    EXPECT_TRUE(name.starts_with(".inbox-") && name.ends_with(".tmp")) << name;
    EXPECT_TRUE(names.insert(name).second);
  }
  auto d = MakeTempDir(dir_, "unpack-", 0700);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE(d->starts_with(dir_ + sep + "unpack-")) << *d;
  auto inside = MakeTempDir(dir_ + sep, "unpack-", 0700);  // one separator, not two
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_TRUE(inside->starts_with(dir_ + sep + "unpack-")) << *inside;
  auto info = LinkStat(*d);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsDir);

  auto nowhere = CreateTemp(path("missing"), "x-", "", 0600);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(IsNotExist(nowhere.error())) << nowhere.error().Message();
}

TEST_F(OpsTest, FoldersAreMadeOnceOrWholeAndRefuseAFileInTheWay) {
  ASSERT_FALSE(MakeDir(path("one"), 0755));
  base::Error twice = MakeDir(path("one"), 0755);
  EXPECT_TRUE(IsExist(twice)) << twice.Message();

  ASSERT_FALSE(MakeDirsMode(path("a/b/c"), 0700));
  EXPECT_FALSE(MakeDirsMode(path("a/b/c"), 0700));
  auto c = LinkStat(path("a/b/c"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsDir);

  ASSERT_FALSE(WriteFileMode(path("file"), "x", 0644));
  base::Error blocked = MakeDirsMode(path("file/sub"), 0700);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked.Message().rfind("mkdir " + path("file") + ": ", 0), 0u) << blocked.Message();
}

TEST_F(OpsTest, WriteFileModeReplacesInPlaceWithTheMode) {
  ASSERT_FALSE(WriteFileMode(path("f"), "a longer first text", 0644));
  ASSERT_FALSE(WriteFileMode(path("f"), "short", 0600));
  EXPECT_EQ(read(path("f")), "short");
  auto info = SystemFileSystem().Stat(path("f"));
  ASSERT_TRUE(info);
#ifdef _WIN32
  EXPECT_EQ(info->Mode, 0666u);
  ASSERT_FALSE(Chmod(path("f"), 0444));
  EXPECT_EQ(SystemFileSystem().Stat(path("f"))->Mode, 0444u);
  ASSERT_FALSE(Chmod(path("f"), 0644));
#else
  EXPECT_EQ(info->Mode, 0600u);
  ASSERT_FALSE(Chmod(path("f"), 0755));
  EXPECT_EQ(SystemFileSystem().Stat(path("f"))->Mode, 0755u);
#endif
}

// A link planted where the program writes a file of its own in place (the
// running version, the log) gives way to a new file: the write never lands
// in what the link names, whose content and mode stay as they were.
TEST_F(OpsTest, InPlaceWritesAndTheLogNeverGoThroughALink) {
  struct Row {
    const char* kind;
    std::function<base::Error(const std::string&, const std::string&)> plant;
  };
  std::vector<Row> rows = {{"hard link", MakeHardLink}};
#ifndef _WIN32
  rows.push_back({"symbolic link", MakeLink});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    ASSERT_FALSE(WriteFileMode(path("victim.txt"), "keep me", 0644));
    for (const char* name : {"last-version", "companion.log"}) {
      ASSERT_FALSE(row.plant(path("victim.txt"), path(name)));
    }
    ASSERT_FALSE(WriteFileMode(path("last-version"), "0.2.66\n", 0600));
    auto log = SystemFileSystem().OpenAppend(path("companion.log"));
    ASSERT_TRUE(log) << log.error().Message();
    ASSERT_FALSE((*log)->Append("a record\n"));
    log->reset();
    EXPECT_EQ(read(path("last-version")), "0.2.66\n");
    EXPECT_EQ(read(path("companion.log")), "a record\n");
    EXPECT_EQ(read(path("victim.txt")), "keep me");
    for (const char* name : {"last-version", "companion.log"}) {
      auto st = LinkStat(path(name));
      ASSERT_TRUE(st);
      EXPECT_TRUE(st->IsRegular && !st->IsLink) << name;
    }
#ifndef _WIN32
    EXPECT_EQ(LinkStat(path("victim.txt"))->Mode, 0644u);
#endif
    for (const char* name : {"victim.txt", "last-version", "companion.log"}) {
      ASSERT_FALSE(SystemFileSystem().Remove(path(name)));
    }
  }
}

// Something that is no file where the program writes one of its own in
// place (the running version, the log): refused at once, left as it was,
// never waited on nor written into. A FIFO with nobody reading would hold
// a blocking open for ever, and one with a reader would take the bytes.
TEST_F(OpsTest, InPlaceWritesAndTheLogRefuseWhatIsNoFile) {
  struct Row {
    const char* kind;
    std::string at;
    int reader = -1;  // a reader of the FIFO, kept open meanwhile
  };
  std::vector<Row> rows;
  ASSERT_FALSE(MakeDir(path("folder"), 0700));
  rows.push_back({"a folder", path("folder")});
#ifndef _WIN32
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  rows.push_back({"a FIFO", path("fifo")});
  ASSERT_EQ(mkfifo(path("read-fifo").c_str(), 0600), 0);
  rows.push_back({"a FIFO with a reader", path("read-fifo"),
                  ::open(path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK)});
  ASSERT_GE(rows.back().reader, 0);
  rows.push_back({"a device", "/dev/null"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    base::Error written = WriteFileMode(row.at, "0.2.66\n", 0600);
    EXPECT_TRUE(written.Is(ErrNotRegular)) << written.Message();
    EXPECT_EQ(written.Message(), "open " + row.at + ": not a regular file");
    auto log = SystemFileSystem().OpenAppend(row.at);
    ASSERT_FALSE(log);
    EXPECT_TRUE(log.error().Is(ErrNotRegular)) << log.error().Message();
    auto st = LinkStat(row.at);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->IsRegular);
#ifndef _WIN32
    if (row.reader >= 0) {
      char c;
      EXPECT_EQ(::read(row.reader, &c, 1), 0);  // nothing came
      ::close(row.reader);
    }
#endif
  }
}

TEST_F(OpsTest, MoveReplacesTheTargetAndNamesBothPaths) {
  ASSERT_FALSE(WriteFileMode(path("from"), "new", 0644));
  ASSERT_FALSE(WriteFileMode(path("to"), "old", 0644));
  ASSERT_FALSE(Move(path("from"), path("to")));
  EXPECT_EQ(read(path("to")), "new");

  base::Error gone = Move(path("from"), path("to"));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(IsNotExist(gone)) << gone.Message();
  EXPECT_EQ(gone.Message().rfind("rename " + path("from") + " " + path("to") + ": ", 0), 0u)
      << gone.Message();
  EXPECT_FALSE(SyncDir(dir_));
}

TEST_F(OpsTest, SetModTimeSetsTheTimeAStatReads) {
  ASSERT_FALSE(WriteFileMode(path("f"), "x", 0644));
  base::Time t = base::Time::FromUnix(1'700'000'000, 500'000'000);
  ASSERT_FALSE(SetModTime(path("f"), t));
  auto info = SystemFileSystem().Stat(path("f"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ModTime, t);
  auto missing = SetModTime(path("missing"), t);
  EXPECT_TRUE(IsNotExist(missing)) << missing.Message();
}

}  // namespace
}  // namespace qv::platform
