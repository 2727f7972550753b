/*
 * Runs a table of errors through the kind checks, wrapped once unless empty, and then compares
 * exact message texts.
 */
#include "companion/platform/syserr/syserr.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"

namespace qv::platform {
namespace {

TEST(SyserrTest, KindsAreSeenThroughWrapping) {
  // `noSpace` has a default, so only the rows of a full disk give it; the others stop after
  // `heldOpen`.
  struct Row {
    std::string name;
    base::Error err;
    bool notExist, heldOpen, noSpace = false;
  } rows[] = {
      {"enoent", PathError("open", "/x", ENOENT), true, false},
      {"eacces", PathError("open", "/x", EACCES), false, false},
      {"win 2", WindowsPathError("open", "/x", 2), true, false},
      {"win 5", WindowsPathError("open", "/x", 5), false, true},
      {"win 32", WindowsPathError("open", "/x", 32), false, true},
      {"win 33", WindowsPathError("open", "/x", 33), false, true},
      {"win 87", WindowsPathError("open", "/x", 87), false, false},
      // errno 5 (EIO) and 13 are not the Windows codes.
      {"eio", PathError("write", "/x", 5), false, false},
      {"fixed", ErrNotExist, true, false},
      {"none", base::Error(), false, false},
      {"enospc", PathError("write", "/x", ENOSPC), false, false, true},
#ifdef EDQUOT
      {"edquot", PathError("write", "/x", EDQUOT), false, false, true},
#endif
      {"win 112", WindowsPathError("write", "/x", 112), false, false, true},
      {"win 39", WindowsPathError("write", "/x", 39), false, false, true},
      // errno 39 and 112 are not the Windows codes.
      {"errno 39", PathError("rmdir", "/x", 39), false, false},
  };
  for (const Row& row : rows) {
    // Names the row in the output of a failed check.
    SCOPED_TRACE(row.name);
    // The empty error stays bare, since Errorf would make an error of it, and its row is to show
    // that success matches no kind.
    base::Error wrapped = row.err ? base::Errorf("addon: write inbox: %w", row.err) : row.err;
    EXPECT_EQ(IsNotExist(wrapped), row.notExist);
    EXPECT_EQ(HeldOpenByAnotherProcess(wrapped), row.heldOpen);
    EXPECT_EQ(IsNoSpace(wrapped), row.noSpace);
  }
  // The text after the path is the C library's own, from strerror.
  EXPECT_EQ(PathError("open", "/x", ENOENT).Message(), "open /x: No such file or directory");
  // Code 87 has no fixed text, so the number stands in; 267 below has one.
  EXPECT_EQ(WindowsPathError("open", "C:\\x", 87).Message(), "open C:\\x: Windows error 87");
  EXPECT_EQ(WindowsPathError("mkdir", "C:\\x", 267).Message(),
            "mkdir C:\\x: The directory name is invalid.");
}

}  // namespace
}  // namespace qv::platform
