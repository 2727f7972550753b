/*
 * Table tests for the two lexical helpers: one table pairs each input path with its exact cleaned
 * form, and two lists hold names that must and must not count as Windows devices. Nothing here
 * touches a file system, so the same rows hold on every host.
 */
#include "companion/internal/updater/slashpath.h"

#include <gtest/gtest.h>

namespace qv::updater {
namespace {

// In "a/../../b" the first ".." folds "a" away, the second has nothing left to fold and stays, and
// "b" follows it: "../b".
TEST(CleanSlashPathTest, Table) {
  struct row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"/", "/"},
      {"//a///b/", "/a/b"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"a/b/../../c/./d", "c/d"},
      {"Quorvane/../QuorvaneData/x.lua", "QuorvaneData/x.lua"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(CleanSlashPath(r.in), r.want);
  }
}

TEST(IsReservedWindowsNameTest, Table) {
  for (const char* name : {"CON", "con", "NUL.txt", "nul.tar.gz", "Aux", "PRN ", "COM1", "com9.log",
                           "LPT1", "lpt9", "CONIN$", "conout$", "COM\xc2\xb9", "NUL:stream"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsReservedWindowsName(name));
  }
  // "COM0" and "COM10" fail on the digit: exactly one from 1 to 9 may follow the port name.
  for (const char* name : {"", "CONS", "COM0", "COM10", "LPT", "NULL", "xNUL", "Quorvane.toc",
                           "console.lua", "COMa"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsReservedWindowsName(name));
  }
}

}  // namespace
}  // namespace qv::updater
