/*
 * Checks the file writers and the reader on real files, each writing test in a temporary folder of
 * its own. The atomic tests look at three things after a write: the target's content, its mode,
 * and the number of entries in the folder, which shows a leftover temporary file. Failures are
 * provoked by a folder standing at the target or by a rename function that refuses a set number of
 * times. The expected modes, separators and messages differ between Windows and other systems, so
 * they are chosen at compile time.
 */
#include "companion/internal/fileio/fileio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>  // umask
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companion/platform/fileid/ops.h"
#include "companion/platform/syserr/syserr.h"

namespace qv::fileio {
namespace {

namespace fs = std::filesystem;

std::string tempDir() {
  // A failure gives an empty string, which each caller asserts against before it builds paths from
  // it.
  auto made = platform::MakeTempDir(fs::temp_directory_path().string(), "qv-fileio-", 0700);
  return made ? *made : "";
}

unsigned modeOf(const std::string& path) {
  auto st = platform::SystemFileSystem().Stat(path);
  // All bits set matches none of the expected modes, so a file that cannot be examined fails the
  // comparison.
  return st ? st->Mode : ~0u;
}

#ifdef _WIN32
// The bits are not kept on Windows: a file or folder that is not read-only.
constexpr unsigned kOwnerOnly = 0666, kShared = 0666, kSharedFolder = 0666;
constexpr char kSep = '\\';
#else
constexpr unsigned kOwnerOnly = 0600, kShared = 0644, kSharedFolder = 0755;
constexpr char kSep = '/';
#endif

TEST(WriteAtomicTest, ReplacesTheTargetOwnerOnlyAndLeavesNoTemporaryFile) {
  std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::string target = dir + "/a.json";
  std::ofstream(target) << "old";
  // Starts at 0644 so that the owner-only check below proves the mode was changed and not carried
  // over from the old file.
  ASSERT_FALSE(platform::Chmod(target, 0644));
  ASSERT_FALSE(WriteAtomic(target, "new\n", {".a-", ".json"}));
  EXPECT_EQ(*ReadFile(target), "new\n");
  EXPECT_EQ(modeOf(target), kOwnerOnly);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A rename that fails (a folder stands at the target) deletes the
  // temporary file and leaves the folder as it was.
  fs::create_directory(dir + "/b.json");
  std::ofstream(dir + "/b.json/keep") << "x";
  base::Error err = WriteAtomic(dir + "/b.json", "data", {".b-", ".json", true});
  ASSERT_TRUE(err);
  // The name goes on with random digits, so only the part up to the prefix can be compared.
  EXPECT_THAT(err.Message(), ::testing::StartsWith("rename " + dir + kSep + ".b-"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

TEST(WriteAtomicTest, SiblingFormKeepsItsNameAndModeAndRetriesTheRename) {
  std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const std::string target = dir + "/QuorvaneInbox.lua";
  std::ofstream(target) << "old";
  std::ofstream(target + ".tmp") << "a leftover";  // replaced, not appended to
  std::vector<std::string> renames;
  int refusals = 2;
  const RenameFunc flaky = [&](const std::string& from, const std::string& to) {
    renames.push_back(from);
    // Counts down across calls: with 2, the first and second attempts are refused and the third
    // does the real rename, which uses up all three attempts allowed.
    if (refusals-- > 0) return base::Error::New("rename " + from + ": busy");
    return platform::SystemFileSystem().Rename(from, to);
  };
  ASSERT_FALSE(WriteAtomic(
      target, "new", {.Sibling = ".tmp", .Mode = 0644, .Rename = flaky, .RenameAttempts = 3}));
  EXPECT_EQ(*ReadFile(target), "new");
  EXPECT_EQ(modeOf(target), kShared);
  // Each attempt renames the same sibling; the data is written once, not again for every try.
  EXPECT_EQ(renames, std::vector<std::string>(3, target + ".tmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // Out of attempts: the last refusal, the target as it was, no sibling.
  refusals = 5;
  base::Error err = WriteAtomic(
      target, "newer", {.Sibling = ".new", .Mode = 0755, .Rename = flaky, .RenameAttempts = 2});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "rename " + target + ".new: busy");
  EXPECT_EQ(*ReadFile(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(ReadFileTest, MissingFileTestsAsNotExist) {
  auto r = ReadFile("/nonexistent/qv/file");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::IsNotExist(r.error()));
#ifdef _WIN32
  EXPECT_EQ(r.error().Message(),
            "open /nonexistent/qv/file: The system cannot find the path specified.");
#else
  EXPECT_EQ(r.error().Message(), "open /nonexistent/qv/file: No such file or directory");
#endif
}

TEST(ModeFileTest, WritesInPlaceWithTheModeAndMakesFolders) {
  std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  // On Windows the backslash separates folders, giving a, b and c; elsewhere "b\c" is the name of
  // a single folder inside a.
  const std::string nested = dir + "/a/b\\c";
#ifdef _WIN32
  ASSERT_FALSE(MkdirAll(nested, 0755));
#else
  // A new folder's mode is cut down by the process's mask. With 022 a request for 0755 stays 0755,
  // while a stricter 077 would leave 0700 and fail the check.
  const mode_t oldMask = ::umask(022);
  ASSERT_FALSE(MkdirAll(nested, 0755));
  ::umask(oldMask);
#endif
  EXPECT_EQ(modeOf(dir + "/a"), kSharedFolder);
  ASSERT_FALSE(MkdirAll(nested, 0755));  // already there

  const std::string file = nested + "/f";
  { std::ofstream(file) << "a much longer old content"; }
  // The old file is both longer and owner-only, so the checks below show that an in-place write
  // cuts off the old tail and sets the mode on an existing file as well.
  ASSERT_FALSE(platform::Chmod(file, 0600));
  ASSERT_FALSE(WriteFileMode(file, "new", 0644));
  EXPECT_EQ(modeOf(file), kShared);
  EXPECT_EQ(*ReadFile(file), "new");

  // The parent here is a regular file. Only the start of the message is compared, as the system's
  // reason after it varies.
  base::Error inTheWay = MkdirAll(file + "/x", 0755);
  ASSERT_TRUE(inTheWay);
  EXPECT_EQ(inTheWay.Message().rfind("mkdir " + file + ": ", 0), 0u) << inTheWay.Message();
  // Missing parents are not created by WriteFileMode, so this must fail; MkdirAll has to come
  // first.
  EXPECT_TRUE(WriteFileMode(dir + "/missing/f", "x", 0644));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::fileio
