// The writes into the game's SavedVariables folder touch only their file and
// its ".tmp" sibling: whatever stands as that sibling (anyone who can write
// into the game's folder can plant a link there, and an earlier try may
// have left a read-only file) is replaced, never written through.
#include <gtest/gtest.h>

#include <vector>

#include "companion/internal/addon/inbox.h"
#include "companion/internal/addon/raidanswers.h"
#include "companion/platform/fileid/ops.h"
#include "testing/addonfix/addonfix.h"

namespace qv::addon {
namespace {

enum class Planted { kSymbolicLink, kHardLink, kReadOnlyFile };

struct Plant {
  const char* name;
  Planted kind;
};

// On Windows a symbolic link needs a privilege (or developer mode) and
// Wine makes none at all, while any user makes a hard link to a file;
// a junction names only a folder.
const std::vector<Plant> kPlants = {
#ifndef _WIN32
    {"a symbolic link", Planted::kSymbolicLink},
#endif
    {"a hard link", Planted::kHardLink},
    {"a read-only file", Planted::kReadOnlyFile},
};

class PlantedTmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = dir_.Account("ACC1");
    victim_ = dir_.path() + "/victim.txt";
    addonfix::WriteFile(victim_, "someone else's file");
  }
  void plant(Planted kind, const std::string& at) {
    switch (kind) {
      case Planted::kSymbolicLink:
        ASSERT_FALSE(platform::MakeLink(victim_, at));
        ASSERT_TRUE(platform::LinkStat(at)->IsLink);
        break;
      case Planted::kHardLink: {
        ASSERT_FALSE(platform::MakeHardLink(victim_, at));
        auto a = platform::SystemFileSystem().Stat(at);
        auto v = platform::SystemFileSystem().Stat(victim_);
        ASSERT_TRUE(a && v && platform::SameFile(*a, *v));
        break;
      }
      case Planted::kReadOnlyFile:
        addonfix::WriteFile(at, "left by an earlier try");
        ASSERT_FALSE(platform::Chmod(at, 0444));
        break;
    }
  }
  addonfix::TempDir dir_;
  std::string saved_, victim_;
};

TEST_F(PlantedTmpTest, TheInboxWriteReplacesThePlantedTmpSibling) {
  const std::string inbox = InboxPath(saved_);
  for (const Plant& p : kPlants) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(plant(p.kind, inbox + ".tmp"));
    const std::string body = std::string("QuorvaneInbox = {} -- over ") + p.name + "\n";
    auto w = WriteInbox(inbox, body);
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(addonfix::ReadFile(inbox), body);
    EXPECT_EQ(addonfix::ReadFile(victim_), "someone else's file");
    EXPECT_FALSE(addonfix::Exists(inbox + ".tmp"));
    EXPECT_FALSE(platform::LinkStat(inbox)->IsLink);
  }
}

TEST_F(PlantedTmpTest, TheRaidAnswerEditReplacesThePlantedTmpSibling) {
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
  for (const Plant& p : kPlants) {
    SCOPED_TRACE(p.name);
    addonfix::WriteFile(saved_, text);
    ASSERT_NO_FATAL_FAILURE(plant(p.kind, saved_ + ".tmp"));
    auto n = ClearRaidAnswers(saved_, {{"Aria-Stonecrest", 7, 100}});
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(addonfix::ReadFile(victim_), "someone else's file");
    EXPECT_EQ(addonfix::ReadFile(saved_).find("Aria-Stonecrest"), std::string::npos);
    EXPECT_FALSE(addonfix::Exists(saved_ + ".tmp"));
  }
}

}  // namespace
}  // namespace qv::addon
