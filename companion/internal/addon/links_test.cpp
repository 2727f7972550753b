// The writes into the game's SavedVariables folder touch only their file and
// its ".tmp" sibling: a link planted as that sibling (anyone who can write
// into the game's folder can plant one) is replaced, never written through.
#include <gtest/gtest.h>

#include "companion/internal/addon/inbox.h"
#include "companion/internal/addon/raidanswers.h"
#include "companion/platform/fileid/ops.h"
#include "testing/addonfix/addonfix.h"

namespace qv::addon {
namespace {

class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = dir_.Account("ACC1");
    victim_ = dir_.path() + "/victim.txt";
    addonfix::WriteFile(victim_, "someone else's file");
  }
  void plant(const std::string& at) {
    ASSERT_FALSE(platform::MakeLink(victim_, at));
    ASSERT_TRUE(platform::LinkStat(at)->IsLink);
  }
  addonfix::TempDir dir_;
  std::string saved_, victim_;
};

TEST_F(PlantedLinkTest, TheInboxWriteReplacesALinkedTmpSibling) {
  const std::string inbox = InboxPath(saved_);
  plant(inbox + ".tmp");
  auto w = WriteInbox(inbox, "QuorvaneInbox = {}\n");
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(addonfix::ReadFile(inbox), "QuorvaneInbox = {}\n");
  EXPECT_EQ(addonfix::ReadFile(victim_), "someone else's file");
  EXPECT_FALSE(addonfix::Exists(inbox + ".tmp"));
  EXPECT_FALSE(platform::LinkStat(inbox)->IsLink);
}

TEST_F(PlantedLinkTest, TheRaidAnswerEditReplacesALinkedTmpSibling) {
  const std::string text =
      "\nQuorvaneDB = {\n"
      "\t[\"outbox\"] = {\n"
      "\t\t[\"raid_answer\"] = {\n"
      "\t\t\t{\n"
      "\t\t\t\t[\"character\"] = \"Aria-Stonecrest\",\n"
      "\t\t\t\t[\"raid_id\"] = 7,\n"
      "\t\t\t\t[\"answered_at\"] = 100,\n"
      "\t\t\t}, -- [1]\n"
      "\t\t},\n"
      "\t},\n"
      "}\n";
  addonfix::WriteFile(saved_, text);
  plant(saved_ + ".tmp");
  auto n = ClearRaidAnswers(saved_, {{"Aria-Stonecrest", 7, 100}});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(addonfix::ReadFile(victim_), "someone else's file");
  EXPECT_EQ(addonfix::ReadFile(saved_).find("Aria-Stonecrest"), std::string::npos);
  EXPECT_FALSE(addonfix::Exists(saved_ + ".tmp"));
}

}  // namespace
}  // namespace qv::addon
