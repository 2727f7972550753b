#include "companion/internal/picker/picker.h"

#include <gtest/gtest.h>

#include "companion/platform/folderdialog/folderdialog.h"

namespace qv::picker {
namespace {

TEST(PickTest, MapsTheDialogsOutcomes) {
  EXPECT_TRUE(Pick().error().Is(ErrNoDialog));  // this machine has none
  EXPECT_EQ(Pick().error().Message(), "there is no folder dialog on this machine");

  std::string title;
  auto chosen = Pick([&](const std::string& t) -> base::Result<std::string> {
    title = t;
    return std::string("C:\\Games\\World of Warcraft");
  });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, "C:\\Games\\World of Warcraft");
  EXPECT_EQ(title, "Choose your World of Warcraft folder");

  auto cancelled = Pick([](const std::string&) -> base::Result<std::string> {
    return base::Fail(platform::ErrDialogCancelled);
  });
  EXPECT_TRUE(cancelled.error().Is(ErrNotChosen));
  base::Error other = base::Error::New("COM failed");
  EXPECT_EQ(Pick([&](const std::string&) -> base::Result<std::string> {
              return base::Fail(other);
            }).error(),
            other);
}

}  // namespace
}  // namespace qv::picker
