// The Linux dialog through stand-ins for zenity and kdialog on PATH: shell
// scripts that note their arguments and answer as the real programs do.
#include "companion/platform/folderdialog/folderdialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::platform {
namespace {

const std::string kTitle = "Choose your World of Warcraft folder";

class FolderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-dialog-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    ::setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // A stand-in for `name` that notes its arguments, one a line, then runs `body`.
  void program(const std::string& name, const std::string& body, unsigned mode = 0755) {
    std::string file = dir_ + "/" + name;
    std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << dir_ << "/" << name
                        << ".args\"\n"
                        << body << "\n";
    ::chmod(file.c_str(), mode);
  }
  std::string args(const std::string& name) {
    std::ifstream in(dir_ + "/" + name + ".args");
    if (!in) return "<not run>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string path_;
};

TEST_F(FolderDialogTest, ZenityGivesTheChosenFolder) {
  program("zenity", "echo '/home/ann/Games/World of Warcraft/_forever_'");
  program("kdialog", "exit 3");
  auto folder = ChooseFolder(kTitle);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(*folder, "/home/ann/Games/World of Warcraft/_forever_");
  EXPECT_EQ(args("zenity"), "--file-selection\n--directory\n--title=" + kTitle + "\n");
  EXPECT_EQ(args("kdialog"), "<not run>");  // zenity comes first
}

TEST_F(FolderDialogTest, KdialogWhenZenityIsMissing) {
  program("zenity", "exit 0", 0644);  // not executable: not a program
  program("kdialog", "echo /srv/wow");
  auto folder = ChooseFolder(kTitle);
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(*folder, "/srv/wow");
  EXPECT_EQ(args("kdialog"), "--getexistingdirectory\n--title\n" + kTitle + "\n");
}

TEST_F(FolderDialogTest, CancelsFailuresAndNoDialog) {
  struct Row {
    std::string name;
    std::string program;  // empty: none installed
    std::string body;
    base::Error is;       // the fixed error expected, if any
    std::string message;  // otherwise the error's text
  };
  const Row rows[] = {
      {"zenity cancelled", "zenity", "exit 1", ErrDialogCancelled, ""},
      {"kdialog cancelled", "kdialog", "exit 1", ErrDialogCancelled, ""},
      {"nothing chosen", "zenity", "exit 0", ErrDialogCancelled, ""},
      {"no display",
       "zenity",
       "echo 'cannot open display: ' >&2; exit 255",
       {},
       "folder dialog: zenity ended with exit code 255: cannot open display:"},
      {"killed", "kdialog", "kill -9 $$", {}, "folder dialog: kdialog ended with exit code 137"},
      {"neither installed", "", "", ErrDialogMissing, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (!row.program.empty()) program(row.program, row.body);
    auto folder = ChooseFolder(kTitle);
    ASSERT_FALSE(folder) << *folder;
    if (row.is) {
      EXPECT_TRUE(folder.error().Is(row.is)) << folder.error().Message();
    } else {
      EXPECT_EQ(folder.error().Message(), row.message);
      EXPECT_FALSE(folder.error().Is(ErrDialogCancelled));
      EXPECT_FALSE(folder.error().Is(ErrDialogMissing));
    }
  }
}

}  // namespace
}  // namespace qv::platform
