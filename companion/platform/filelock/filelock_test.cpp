#include "companion/platform/filelock/filelock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "companion/platform/fileid/fileid.h"

namespace qv::platform {
namespace {

// A folder of this run's own, so that runs of other users or suites beside
// this one never meet its files; removed at the end of the program.
std::string tempPath(const char* name) {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (;;) {
      std::filesystem::path d = base / ("qv-filelock-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(d)) return d;
    }
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remover;
  return (dir / name).string();
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lock belongs to the open file: a second open of the same file, even
// in the same process, is refused it until the first lets go.
TEST(LockedFileTest, HeldByOneOpenRefusedToAnother) {
  std::string path = tempPath("companion.lock");
  std::filesystem::remove(path);
  auto first = LockedFile::Open(path);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_FALSE((*first)->TryLock());
  ASSERT_FALSE((*first)->Replace("1234\n"));
  ASSERT_FALSE((*first)->Replace("56\n"));  // cut to 0 first

  auto second = LockedFile::Open(path);
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_TRUE((*second)->TryLock().Is(ErrLockHeld));
  EXPECT_EQ(contents(path), "56\n");  // readable while held

  ASSERT_FALSE((*first)->Unlock());
  EXPECT_FALSE((*second)->TryLock());
  EXPECT_TRUE((*first)->TryLock().Is(ErrLockHeld));

  ASSERT_FALSE((*second)->Close());
  EXPECT_FALSE((*first)->TryLock());  // closing dropped the lock
  EXPECT_TRUE((*second)->Close());    // closed twice: an error, no crash
}

// The lock file is written (the holder's id): a link planted in its place
// gives way to a new file, and what it names is left as it was.
TEST(LockedFile, ALinkInThePlaceOfTheLockFileIsNotWrittenThrough) {
  const std::string victim = tempPath("victim.txt");
  const std::string lock = tempPath("linked.lock");
  std::ofstream(victim, std::ios::binary) << "keep me";
  std::filesystem::create_hard_link(victim, lock);
  auto f = LockedFile::Open(lock);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_FALSE((*f)->TryLock());
  ASSERT_FALSE((*f)->Replace("4242\n"));
  ASSERT_FALSE((*f)->Close());
  EXPECT_EQ(contents(victim), "keep me");
  EXPECT_EQ(contents(lock), "4242\n");
  EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
}

// Something that is no file in the lock file's place is refused at once
// and left as it was: no wait, no lock held on it, nothing written into it.
TEST(LockedFile, WhatIsNoFileIsRefusedAtOnce) {
  std::vector<std::string> rows = {tempPath("folder.lock")};
  std::filesystem::create_directory(rows.back());
#ifndef _WIN32
  rows.push_back(tempPath("fifo.lock"));
  ASSERT_EQ(mkfifo(rows.back().c_str(), 0600), 0);
  rows.push_back("/dev/null");
#endif
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    auto f = LockedFile::Open(path);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().Is(ErrNotRegular)) << f.error().Message();
    EXPECT_EQ(f.error().Message(), "open " + path + ": not a regular file");
    EXPECT_FALSE(std::filesystem::is_regular_file(path));
  }
}

}  // namespace
}  // namespace qv::platform
