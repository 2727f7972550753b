// The Linux dialog through stand-ins for zenity and kdialog in a folder of
// the test's own, which is the only place the dialog looks: shell scripts
// that note their arguments and answer as the real programs do. What the
// machine has installed (or its PATH) never reaches these cases.
#include "companion/platform/folderdialog/folderdialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A stand-in for `name` that notes its arguments, one a line, then runs
  // `body`; every program it runs is named by its path.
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
  base::Result<std::string> choose(base::Duration limit = {}) {
    return ChooseFolder(kTitle, {.Programs = SearchIn(dir_), .TimeLimit = limit});
  }
  std::string dir_;
};

TEST_F(FolderDialogTest, ZenityFirstThenKdialog) {
  struct Row {
    std::string name;
    std::string zenity;  // its body; empty: not in the folder
    unsigned zenityMode;
    std::string kdialog;
    std::string folder;  // the answer expected
    std::string ran;     // the program expected to have run
    std::string args;    // and its arguments
  };
  const std::string zenityArgs = "--file-selection\n--directory\n--title=" + kTitle + "\n";
  const std::string kdialogArgs = "--getexistingdirectory\n--title\n" + kTitle + "\n";
  const Row rows[] = {
      {"zenity answers, kdialog never asked", "echo /srv/wow", 0755, "exit 3", "/srv/wow", "zenity",
       zenityArgs},
      {"a zenity that is no program", "exit 0", 0644, "echo /srv/wow", "/srv/wow", "kdialog",
       kdialogArgs},
      {"kdialog alone", "", 0, "echo /srv/wow", "/srv/wow", "kdialog", kdialogArgs},
      {"spaces and non-ASCII letters, as given",
       "printf '%s\\n' '/home/zoë/Игры/World of Warcraft/_forever_'", 0755, "",
       "/home/zoë/Игры/World of Warcraft/_forever_", "zenity", zenityArgs},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (!row.zenity.empty()) program("zenity", row.zenity, row.zenityMode);
    if (!row.kdialog.empty()) program("kdialog", row.kdialog);
    auto folder = choose();
    ASSERT_TRUE(folder) << folder.error().Message();
    EXPECT_EQ(*folder, row.folder);
    EXPECT_EQ(args(row.ran), row.args);
    if (row.ran == "zenity") {
      EXPECT_EQ(args("kdialog"), "<not run>");
    }
  }
}

TEST_F(FolderDialogTest, CancelsFailuresHangsAndNoDialog) {
  struct Row {
    std::string name;
    std::string program;  // empty: the folder stays empty
    std::string body;
    base::Error is;       // the fixed error expected, if any
    std::string message;  // the error's text
  };
  const Row rows[] = {
      {"zenity cancelled", "zenity", "exit 1", ErrDialogCancelled, "the dialog was cancelled"},
      {"kdialog cancelled", "kdialog", "exit 1", ErrDialogCancelled, "the dialog was cancelled"},
      {"nothing chosen", "zenity", "exit 0", ErrDialogCancelled, "the dialog was cancelled"},
      {"no display",
       "zenity",
       "echo 'cannot open display: ' >&2; exit 255",
       {},
       "folder dialog: zenity ended with exit code 255: cannot open display:"},
      {"killed", "kdialog", "kill -9 $$", {}, "folder dialog: kdialog ended with exit code 137"},
      {"open past the time limit",
       "zenity",
       "echo /too/late; exec /bin/sleep 60",
       {},
       "folder dialog: zenity gave no answer within 300ms and was closed"},
      {"neither in the folder", "", "", ErrDialogMissing,
       "no folder dialog: zenity or kdialog is needed, and neither was found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (!row.program.empty()) program(row.program, row.body);
    auto folder = choose(std::chrono::milliseconds(300));
    ASSERT_FALSE(folder) << *folder;
    EXPECT_EQ(folder.error().Message(), row.message);
    if (row.is) {
      EXPECT_TRUE(folder.error().Is(row.is));
    } else {
      EXPECT_FALSE(folder.error().Is(ErrDialogCancelled));
      EXPECT_FALSE(folder.error().Is(ErrDialogMissing));
    }
    const MissingPrograms* missing = folder.error().As<MissingPrograms>();
    ASSERT_EQ(missing != nullptr, row.is == ErrDialogMissing);
    if (missing) {
      EXPECT_EQ(missing->Names, (std::vector<std::string>{"zenity", "kdialog"}));
    }
  }
}

// A caller that hands no search finds no program at all.
TEST_F(FolderDialogTest, NoSearchIsNoDialog) {
  program("zenity", "echo /srv/wow");
  auto folder = ChooseFolder(kTitle, {});
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Is(ErrDialogMissing));
  EXPECT_EQ(args("zenity"), "<not run>");
}

}  // namespace
}  // namespace qv::platform
