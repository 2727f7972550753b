#include "companion/platform/filelock/filelock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::platform {
namespace {

std::string tempPath(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / "qv-filelock-test";
  std::filesystem::create_directories(dir);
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

}  // namespace
}  // namespace qv::platform
