#include "companion/internal/picker/picker.h"

#include <gtest/gtest.h>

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
  }
}

}  // namespace
}  // namespace qv::picker
