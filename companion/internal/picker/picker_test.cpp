#include "companion/internal/picker/picker.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include "companion/platform/folderdialog/folderdialog.h"

namespace qv::picker {
namespace {

// A stand-in for the system dialog that notes its title and answers `answer`.
struct FakeDialog {
  base::Result<std::string> answer;
  std::string title;
  Dialog dialog() {
    return [this](const std::string& t) {
      title = t;
      return answer;
    };
  }
};

TEST(PickTest, GivesTheChosenFolder) {
  FakeDialog fake{.answer = std::string("C:\\Games\\World of Warcraft")};
  auto chosen = Pick(fake.dialog());
  ASSERT_TRUE(chosen.has_value()) << chosen.error().Message();
  EXPECT_EQ(*chosen, "C:\\Games\\World of Warcraft");
  EXPECT_EQ(fake.title, "Choose your World of Warcraft folder");
}

TEST(PickTest, MapsTheDialogsErrors) {
  const base::Error other = base::Error::New("COM failed");
  struct Row {
    const char* name;
    base::Error dialogGives;
    base::Error want;
    const char* message;
  };
  const Row rows[] = {
      {"cancelled", platform::ErrDialogCancelled, ErrNotChosen, "no folder was chosen"},
      {"no dialog", platform::ErrDialogMissing, ErrNoDialog,
       "there is no folder dialog on this machine"},
      {"any other failure", other, other, "COM failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDialog fake{.answer = base::Fail(row.dialogGives)};
    auto chosen = Pick(fake.dialog());
    ASSERT_FALSE(chosen.has_value()) << *chosen;
    EXPECT_TRUE(chosen.error().Is(row.want)) << chosen.error().Message();
    EXPECT_EQ(chosen.error().Message(), row.message);
    EXPECT_EQ(chosen.error().As<MissingPrograms>(), nullptr);
  }
  EXPECT_TRUE(Pick(Dialog()).error().Is(ErrNoDialog));
}

// A dialog that is a program none of whose names is installed: the error
// still is ErrNoDialog and names the programs, for the words the user reads.
TEST(PickTest, NamesTheDialogProgramsLookedFor) {
  FakeDialog fake{.answer = base::Fail(
                      base::Error::Typed(platform::MissingPrograms{{"zenity", "kdialog"}},
                                         "no folder dialog: ...", platform::ErrDialogMissing))};
  auto chosen = Pick(fake.dialog());
  ASSERT_FALSE(chosen.has_value());
  EXPECT_TRUE(chosen.error().Is(ErrNoDialog));
  EXPECT_EQ(chosen.error().Message(),
            "there is no folder dialog on this machine: zenity or kdialog is needed, and neither "
            "was found");
  const MissingPrograms* missing = chosen.error().As<MissingPrograms>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Names, (std::vector<std::string>{"zenity", "kdialog"}));
}

#ifndef _WIN32
// The system dialog looks only where its caller says: an empty folder
// holds no dialog program, whatever the machine has installed.
TEST(PickTest, TheSystemDialogSearchesOnlyWhereItIsTold) {
  char tmpl[] = "/tmp/qv-picker-XXXXXX";
  std::string empty = ::mkdtemp(tmpl);
  for (const Dialog& dialog : {SystemDialog(platform::SearchIn(empty)), SystemDialog({})}) {
    auto chosen = Pick(dialog);
    ASSERT_FALSE(chosen.has_value()) << *chosen;
    EXPECT_TRUE(chosen.error().Is(ErrNoDialog)) << chosen.error().Message();
    EXPECT_NE(chosen.error().As<MissingPrograms>(), nullptr);
  }
  ::rmdir(empty.c_str());
}
#endif

}  // namespace
}  // namespace qv::picker
