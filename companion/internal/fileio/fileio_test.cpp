#include "companion/internal/fileio/fileio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "companion/platform/syserr/syserr.h"

namespace qv::fileio {
namespace {

namespace fs = std::filesystem;

TEST(WriteAtomicTest, ReplacesTheTargetOwnerOnlyAndLeavesNoTemporaryFile) {
  char tmpl[] = "/tmp/qv-fileio-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string target = dir + "/a.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  ASSERT_FALSE(WriteAtomic(target, "new\n", {".a-", ".json"}));
  EXPECT_EQ(*ReadFile(target), "new\n");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A rename that fails (a folder stands at the target) deletes the
  // temporary file and leaves the folder as it was.
  fs::create_directory(dir + "/b.json");
  std::ofstream(dir + "/b.json/keep") << "x";
  base::Error err = WriteAtomic(dir + "/b.json", "data", {".b-", ".json", true});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("rename " + dir + "/.b-"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

TEST(ReadFileTest, MissingFileTestsAsNotExist) {
  auto r = ReadFile("/nonexistent/qv/file");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::IsNotExist(r.error()));
  EXPECT_EQ(r.error().Message(), "open /nonexistent/qv/file: No such file or directory");
}

TEST(ModeFileTest, WritesInPlaceWithTheModeAndMakesFolders) {
  char tmpl[] = "/tmp/qv-fileio-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  const std::string nested = dir + "/a/b\\c";
  const mode_t oldMask = ::umask(022);
  ASSERT_FALSE(MkdirAll(nested, 0755));
  ::umask(oldMask);
  struct stat st;
  ASSERT_EQ(::stat((dir + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_FALSE(MkdirAll(nested, 0755));  // already there

  const std::string file = nested + "/f";
  { std::ofstream(file) << "a much longer old content"; }
  ::chmod(file.c_str(), 0600);
  ASSERT_FALSE(WriteFileMode(file, "new", 0644));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(*ReadFile(file), "new");

  base::Error inTheWay = MkdirAll(file + "/x", 0755);
  ASSERT_TRUE(inTheWay);
  EXPECT_EQ(inTheWay.Message().rfind("mkdir " + file + ": ", 0), 0u) << inTheWay.Message();
  EXPECT_TRUE(WriteFileMode(dir + "/missing/f", "x", 0644));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::fileio
