#include "companion/internal/addon/sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "companion/platform/fileid/fileid.h"
#include "companion/platform/syserr/syserr.h"
#include "testing/addonfix/addonfix.h"
#include "testing/addonfix/fakeapi.h"

namespace qv::addon {
namespace {

using namespace std::chrono_literals;
using addonfix::Character;
using addonfix::SavedFile;

std::string outboxText(const std::string& savedAt, const std::string& answers = "",
                       const std::string& pad = "") {
  std::string s =
      "\t\t[\"format\"] = 1,\n"
      "\t\t[\"export\"] = {\n"
      "\t\t\t[\"code\"] = \"QV1:own\",\n"
      "\t\t\t[\"character\"] = \"Bran-Two\",\n"
      "\t\t\t[\"saved_at\"] = \"" +
      savedAt +
      "\",\n"
      "\t\t},\n";
  if (!pad.empty()) s += "\t\t[\"pad\"] = \"" + pad + "\",\n";
  if (!answers.empty()) s += "\t\t[\"raid_answer\"] = {\n" + answers + "\t\t},\n";
  return s;
}

std::string answer(const std::string& who, int id, int at) {
  return "\t\t\t{\n\t\t\t\t[\"character\"] = \"" + who +
         "\",\n\t\t\t\t[\"raid_id\"] = " + std::to_string(id) +
         ",\n\t\t\t\t[\"answered_at\"] = " + std::to_string(at) + ",\n\t\t\t}, -- [1]\n";
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\")); }

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {dir_.Account("ACC1"), dir_.Account("ACC2"),
              dir_.path() + "/WTF/Account/ACC3/SavedVariables/Quorvane.lua"};  // no folder yet
    writeSaved(0, SavedFile({Character("Aria", "One")}));
    writeSaved(1, SavedFile({Character("Bran", "Two"), Character("Cora", "Two")}));
    std::filesystem::create_directories(dir_.path() + "/state");
  }

  // Writes a SavedVariables file well before the clock, so its folder is quiet.
  void writeSaved(int i, const std::string& text) {
    addonfix::WriteFile(paths_[i], text);
    addonfix::SetModTime(paths_[i], now_.Add(-1h));
  }

  Sync& sync() {
    if (!sync_) {
      sync_ = std::make_unique<Sync>(
          Options{.Paths = [this] { return paths_; },
                  .API = site_,
                  .Log = logging::Logger(sink_),
                  .StateDir = dir_.path() + "/state",
                  .Now = [this] { return now_; },
                  .Rename =
                      [this](const std::string& from, const std::string& to) {
                        renames_.push_back(now_);
                        if (busy_) return platform::WindowsPathError("rename", from, 32);
                        return platform::SystemFileSystem().Rename(from, to);
                      }});
    }
    return *sync_;
  }
  base::Error poll() { return sync().Poll(base::Context(), now_); }
  void restart() { sync_.reset(); }
  void tick(base::Duration d) { now_ = now_.Add(d); }

  // The log records with this message.
  std::vector<nlohmann::json> logged(const std::string& msg) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : sink_->Lines()) {
      nlohmann::json j = nlohmann::json::parse(line);
      if (j["msg"] == msg) out.push_back(j);
    }
    return out;
  }
  std::string inboxAt(int i) { return addonfix::ReadFile(InboxPath(paths_[i])); }

  addonfix::TempDir dir_;
  std::vector<std::string> paths_;
  base::Time now_ = base::Time::FromUnix(base::Now().Unix());
  std::shared_ptr<addonfix::FakeAPI> site_ = std::make_shared<addonfix::FakeAPI>();
  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
  std::vector<base::Time> renames_;
  bool busy_ = false;
  std::unique_ptr<Sync> sync_;
};

TEST_F(SyncTest, FirstPollUploadsEveryFileAndWritesEveryInbox) {
  site_->inbox.Messages = {Message{.Type = "guild", .Rank = "Officer"}};
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 2u);
  EXPECT_EQ(site_->posts[0].Exports.at(0).Name, "Aria");
  EXPECT_EQ(site_->posts[1].Exports.size(), 2u);
  EXPECT_EQ(site_->fetches, 1);
  // Every listed folder gets the inbox, the missing one created.
  const std::string body = RenderInbox(site_->inbox, now_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inboxAt(i), body);
  EXPECT_EQ(logged("uploaded character exports").size(), 2u);
  EXPECT_EQ(logged("wrote the addon inbox").size(), 3u);
  EXPECT_TRUE(logged("could not read the addon's saved variables").empty());
  EXPECT_EQ(logged("uploaded character exports")[1]["characters"], 2);
  EXPECT_EQ(logged("uploaded character exports")[1]["outbox"], false);
  EXPECT_EQ(logged("uploaded character exports")[0]["component"], "addon");
  Status st = sync().Status();
  EXPECT_EQ(st.SentCount, 2);  // the last file uploaded wins
  EXPECT_TRUE(st.SentAt.Equal(now_));

  // Nothing changed: nothing goes up, nothing is fetched.
  tick(1s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->posts.size(), 2u);
  EXPECT_EQ(site_->fetches, 1);

  // Every 10 minutes the inbox is fetched; the same messages write nothing.
  tick(10min);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->fetches, 2);
  EXPECT_EQ(logged("wrote the addon inbox").size(), 3u);
  EXPECT_EQ(inboxAt(0), body);  // generated_at of the render that made it

  // A changed file goes up again and brings a fetch.
  writeSaved(0, SavedFile({Character("Aria", "One", "QV1:new")}));
  tick(1s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->posts.size(), 3u);
  EXPECT_EQ(site_->fetches, 3);
}

TEST_F(SyncTest, BrokenStateFilesStartOver) {
  addonfix::WriteFile(dir_.path() + "/state/addon/outbox-sent.json", "{ not json");
  addonfix::WriteFile(dir_.path() + "/state/addon/last-sync.json", "[]");
  paths_.resize(1);
  ASSERT_FALSE(poll());
  auto sent = logged("could not read which outboxes the site has answered; starting over");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["level"], "WARN");
  EXPECT_EQ(logged("could not read when the characters last went up; starting over").size(), 1u);
  EXPECT_EQ(site_->posts.size(), 1u);
  // The next upload writes good files again.
  restart();
  ASSERT_FALSE(poll());
  EXPECT_EQ(logged("could not read when the characters last went up; starting over").size(), 1u);
  EXPECT_EQ(sync().Status().SentCount, 1);
}

TEST_F(SyncTest, UnreadableFileIsLoggedEveryPassAndSkipped) {
  writeSaved(0, "QuorvaneDB = {");
  ASSERT_FALSE(poll());
  tick(1s);
  ASSERT_FALSE(poll());
  auto warns = logged("could not read the addon's saved variables");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0]["path"], paths_[0]);
  EXPECT_EQ(warns[0]["level"], "WARN");
  EXPECT_EQ(site_->posts.size(), 1u);  // only the second file
}

// A file past the ceiling is skipped on every pass but said once, until it
// reads again.
TEST_F(SyncTest, FileTooLargeIsLoggedOnce) {
  writeSaved(0, SavedFile({Character("Aria", "One")}));
  std::filesystem::resize_file(paths_[0], kMaxSavedBytes + 1);  // sparse
  addonfix::SetModTime(paths_[0], now_.Add(-1h));
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(poll());
    tick(1s);
  }
  auto warns = logged("could not read the addon's saved variables");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0]["err"].get<std::string>().find("larger than the 16 MiB"), std::string::npos);
  EXPECT_EQ(site_->posts.size(), 1u);  // only the second file

  writeSaved(0, SavedFile({Character("Aria", "One")}));
  ASSERT_FALSE(poll());
  std::filesystem::resize_file(paths_[0], kMaxSavedBytes + 2);
  addonfix::SetModTime(paths_[0], now_.Add(-1h));
  ASSERT_FALSE(poll());
  EXPECT_EQ(logged("could not read the addon's saved variables").size(), 2u);
}

// A file that is deleted leaves the list of files; the cache is asked for it
// once more and lets go of what it read, though no other file is read.
TEST_F(SyncTest, ADeletedFileLeavesNothingInTheCache) {
  auto cache = std::make_shared<Cache>();
  sync_ = std::make_unique<Sync>(Options{.Paths = [this] { return paths_; },
                                         .API = site_,
                                         .Log = logging::Logger(sink_),
                                         .Cache = cache,
                                         .StateDir = dir_.path() + "/state",
                                         .Now = [this] { return now_; }});
  ASSERT_FALSE(poll());
  std::weak_ptr<const std::vector<Export>> held = *cache->Exports(paths_[0]);
  EXPECT_FALSE(held.expired());
  std::filesystem::remove(paths_[0]);
  paths_ = {};  // as the install's listing now says
  ASSERT_FALSE(poll());
  EXPECT_TRUE(held.expired());
}

TEST_F(SyncTest, OutboxGoesOnceAndAnsweredRaidAnswersAreCleared) {
  writeSaved(1, SavedFile({Character("Cora", "Two"), Character("Bran", "Two")},
                          outboxText("S1", answer("Bran-Two", 7, 100) + answer("Cora-Two", 8, 200) +
                                               answer("Dale-Two", 9, 300))));
  site_->exportsResult.Outbox = OutboxResult{
      .Status = "ok",
      .Export = "stored",
      .SimRequest = "premium_required",
      .RaidAnswer = {
          {.Character = "Bran-Two", .RaidID = 7, .AnsweredAt = 100, .Status = "accepted"},
          {.Character = "Cora-Two", .RaidID = 8, .AnsweredAt = 200, .Status = "refused"},
          {.Character = "Dale-Two", .RaidID = 9, .AnsweredAt = 300, .Status = "pending"}}};
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 2u);
  ASSERT_TRUE(site_->posts[1].Outbox.has_value());
  EXPECT_EQ(site_->posts[1].Exports.at(0).Name, "Bran");  // the outbox's own character first
  EXPECT_FALSE(site_->posts[0].Outbox.has_value());
  EXPECT_EQ(logged("Export stored").size(), 1u);
  EXPECT_EQ(logged("Raid answers: 1 taken, 1 refused, 1 to send again").size(), 1u);
  EXPECT_EQ(sync().Status().SimRequestState, "needs_premium");
  EXPECT_EQ(logged("uploaded character exports")[1]["outbox"], true);

  // The folder was quiet: the two answered entries are gone, the pending one stays.
  auto removed = logged("took answered raid answers out of the addon's file");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["removed"], 2);
  auto after = scanSaved(paths_[1]);
  ASSERT_TRUE(after) << after.error().Message();
  std::string text = addonfix::ReadFile(paths_[1]);
  EXPECT_EQ(text.find("Bran-Two\",\n\t\t\t\t[\"raid_id\"] = 7"), std::string::npos);
  EXPECT_NE(text.find("Dale-Two"), std::string::npos);

  // The edit was ours: neither the file nor its edited outbox goes up again.
  tick(5s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->posts.size(), 2u);

  // After a restart the answered outbox is still known, though the file goes up again.
  restart();
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 4u);
  EXPECT_FALSE(site_->posts[3].Outbox.has_value());
  EXPECT_FALSE(site_->posts[2].Outbox.has_value());
}

TEST_F(SyncTest, RaidAnswersWaitForAQuietFolder) {
  writeSaved(1,
             SavedFile({Character("Bran", "Two")}, outboxText("S1", answer("Bran-Two", 7, 100))));
  site_->exportsResult.Outbox = OutboxResult{
      .RaidAnswer = {
          {.Character = "Bran-Two", .RaidID = 7, .AnsweredAt = 100, .Status = "accepted"}}};
  // Another file of the folder changed 2.9 s ago: not quiet.
  const std::string other = folderOf(paths_[1]) + "/Other.lua";
  addonfix::WriteFile(other, "x");
  addonfix::SetModTime(other, now_.Add(-2900ms));
  ASSERT_FALSE(poll());
  EXPECT_TRUE(logged("took answered raid answers out of the addon's file").empty());
  EXPECT_EQ(addonfix::ReadFile(InboxPath(paths_[1])), "<missing>");  // the write waits too
  EXPECT_NE(inboxAt(0), "<missing>");
  tick(100ms);  // exactly 3 s: quiet
  ASSERT_FALSE(poll());
  EXPECT_EQ(logged("took answered raid answers out of the addon's file").size(), 1u);
}

TEST_F(SyncTest, ShadowedOutboxIsNotEditedAndTheFailureIsLogged) {
  paths_.resize(2);
  // A stale first copy; the game (and the reader) keep the last one.
  const std::string text =
      "QuorvaneDB = { outbox = { raid_answer = { { character = 'Bran-Two', raid_id = 7,"
      " answered_at = 100 } } } }\n" +
      SavedFile({Character("Bran", "Two")}, outboxText("S1", answer("Bran-Two", 7, 100)));
  writeSaved(1, text);
  site_->exportsResult.Outbox = OutboxResult{
      .RaidAnswer = {
          {.Character = "Bran-Two", .RaidID = 7, .AnsweredAt = 100, .Status = "accepted"}}};
  ASSERT_FALSE(poll());
  EXPECT_EQ(addonfix::ReadFile(paths_[1]), text);
  auto warn = logged("could not take the answered raid answers out of the addon's file");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["err"], errRaidAnswersAmbiguous.Message());
  EXPECT_TRUE(logged("took answered raid answers out of the addon's file").empty());
}

TEST_F(SyncTest, FutureModificationTimeIsRecentOnlyForTheQuietWindow) {
  const std::string other = folderOf(paths_[0]) + "/Future.lua";
  addonfix::WriteFile(other, "x");
  addonfix::SetModTime(other, now_.Add(24h));
  ASSERT_FALSE(poll());
  EXPECT_EQ(inboxAt(0), "<missing>");
  EXPECT_NE(inboxAt(1), "<missing>");
  tick(2s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(inboxAt(0), "<missing>");
  tick(1s);
  ASSERT_FALSE(poll());
  EXPECT_NE(inboxAt(0), "<missing>");
}

TEST_F(SyncTest, OutboxLimit) {
  // An outbox body of exactly 262144 bytes is sent; one byte more is too large.
  auto bodySize = [&](size_t pad) {
    writeSaved(1,
               SavedFile({Character("Bran", "Two")}, outboxText("S", "", std::string(pad, 'p'))));
    return scanSaved(paths_[1])->Outbox->Body.size();
  };
  size_t pad = 262144 - bodySize(1) + 1;
  ASSERT_EQ(bodySize(pad), 262144u);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 2u);
  EXPECT_TRUE(site_->posts[1].Outbox.has_value());

  writeSaved(1,
             SavedFile({Character("Bran", "Two")}, outboxText("T", "", std::string(pad + 1, 'p'))));
  tick(1s);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 3u);
  EXPECT_FALSE(site_->posts[2].Outbox.has_value());
  auto warn = logged("Outbox too large to send; the character exports went up alone");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["outbox_bytes"], 262145);
  EXPECT_EQ(warn[0]["outbox_limit"], 262144);
  EXPECT_EQ(warn[0]["body_limit"], 921600);
  EXPECT_GT(warn[0]["smallest_body_bytes"].get<int64_t>(), 262145);
  // That version counts as answered: touching the file sends the exports alone.
  addonfix::SetModTime(paths_[1], now_.Add(-30min));
  tick(1s);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 4u);
  EXPECT_FALSE(site_->posts[3].Outbox.has_value());
  EXPECT_EQ(logged("Outbox too large to send; the character exports went up alone").size(), 1u);
}

TEST_F(SyncTest, RefusedOutboxAndRefusedCharacterList) {
  paths_.resize(2);
  writeSaved(1, SavedFile({Character("Bran", "Two")}, outboxText("S1")));
  site_->postAnswers = {site_->exportsResult,  // the first file
                        base::Fail(addonfix::Refusal("bad outbox", {"outbox"})),
                        site_->exportsResult};  // the exports alone
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 3u);
  EXPECT_FALSE(site_->posts[2].Outbox.has_value());
  EXPECT_EQ(logged("The site could not read the outbox, so it will not be sent again").size(), 1u);

  // The character list refused: remembered, not sent again until the file changes.
  writeSaved(0, SavedFile({Character("Aria", "One", "QV1:v2")}));
  site_->postAnswers = {base::Fail(addonfix::Refusal("no such realm", {"characters"}))};
  tick(1s);
  ASSERT_FALSE(poll());
  Status st = sync().Status();
  EXPECT_EQ(st.Refusal, "no such realm");
  EXPECT_TRUE(st.RefusedAt.Equal(now_));
  EXPECT_EQ(st.SentCount, 1);  // kept from the last success
  EXPECT_EQ(logged("The site refused the character list, so it will be sent again only after the "
                   "next logout")
                .size(),
            1u);
  tick(1s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->posts.size(), 4u);
  // The refusal outlives a restart, and a later success clears it.
  restart();
  EXPECT_EQ(sync().Status().Refusal, "no such realm");
  ASSERT_FALSE(poll());
  EXPECT_EQ(sync().Status().Refusal, "");
}

TEST_F(SyncTest, UploadFailureIsReturnedAndRetried) {
  paths_.resize(1);
  site_->postAnswers = {base::Fail(base::Error::New("offline"))};
  base::Error err = poll();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "offline");
  tick(1s);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->posts.size(), 2u);
}

TEST_F(SyncTest, AnOutboxWhoseUploadFailsStaysUnsent) {
  struct Row {
    std::string account;
    base::Error failure;
  };
  const Row rows[] = {
      {"NET", base::Error::New("Post \"https://api.quorvane.com/v1/addon/exports\": refused")},
      {"SERVER", base::Error::New("server: 503 Service Unavailable")},
  };
  const std::string sentFile = dir_.path() + "/state/addon/outbox-sent.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.account);
    restart();
    site_->posts.clear();
    paths_ = {dir_.Account(row.account)};
    writeSaved(0, SavedFile({Character("Bran", "Two")}, outboxText("S1")));
    const std::string key = scanSaved(paths_[0])->Outbox->key();
    site_->postAnswers = {base::Fail(row.failure)};
    base::Error err = poll();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), row.failure.Message());
    // The path as the JSON file writes it (a Windows one with its
    // backslashes escaped).
    const std::string inJSON = nlohmann::json(paths_[0]).dump();
    EXPECT_EQ(addonfix::ReadFile(sentFile).find(inJSON), std::string::npos);

    // The next pass, and a restart, send the same outbox again.
    tick(1s);
    site_->postAnswers = {base::Fail(row.failure)};
    ASSERT_TRUE(poll());
    restart();
    ASSERT_FALSE(poll());
    ASSERT_EQ(site_->posts.size(), 3u);
    for (const addonfix::FakeAPI::Post& p : site_->posts) {
      ASSERT_TRUE(p.Outbox.has_value());
      EXPECT_EQ(p.Outbox->key(), key);
    }
    EXPECT_NE(addonfix::ReadFile(sentFile).find(inJSON), std::string::npos);
  }
}

TEST_F(SyncTest, RaidAnswersClearedFromAFileThatChangedSinceItsUploadLetItGoUpAgain) {
  paths_ = {paths_[1]};
  writeSaved(0,
             SavedFile({Character("Bran", "Two")}, outboxText("S1", answer("Bran-Two", 7, 100))));
  site_->exportsResult.Outbox = OutboxResult{
      .RaidAnswer = {
          {.Character = "Bran-Two", .RaidID = 7, .AnsweredAt = 100, .Status = "accepted"}}};
  // The folder is busy: the answered entry waits.
  const std::string other = folderOf(paths_[0]) + "/Other.lua";
  addonfix::WriteFile(other, "x");
  addonfix::SetModTime(other, now_);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 1u);

  // Meanwhile the addon saved a new outbox, still holding the answer; its
  // upload fails, and then the folder is quiet, so the answer is cleared
  // from the changed file.
  tick(5s);
  writeSaved(0,
             SavedFile({Character("Bran", "Two")}, outboxText("S2", answer("Bran-Two", 7, 100))));
  site_->postAnswers = {base::Fail(base::Error::New("offline"))};
  ASSERT_TRUE(poll());
  EXPECT_EQ(logged("took answered raid answers out of the addon's file").size(), 1u);
  EXPECT_EQ(addonfix::ReadFile(paths_[0]).find("Bran-Two\",\n\t\t\t\t[\"raid_id\"]"),
            std::string::npos);

  // The edit was not the only change: the new outbox goes up, as edited.
  tick(1s);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 3u);
  ASSERT_TRUE(site_->posts[2].Outbox.has_value());
  EXPECT_EQ(site_->posts[2].Outbox->SavedAt, "S2");
  EXPECT_EQ(site_->posts[2].Outbox->RaidAnswerHash, "");
}

TEST_F(SyncTest, AnOutboxWithNoRoomForOneExportLetsTheExportsGoAlone) {
  paths_ = {paths_[1]};
  // Each fits its own limit, but not both in one body.
  writeSaved(0, SavedFile({Character("Bran", "Two", std::string(700'000, 'c'))},
                          outboxText("S1", "", std::string(250'000, 'p'))));
  auto saved = scanSaved(paths_[0]);
  ASSERT_TRUE(saved);
  ASSERT_LT(saved->Outbox->Body.size(), kOutboxLimit);
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 1u);
  EXPECT_FALSE(site_->posts[0].Outbox.has_value());
  EXPECT_EQ(site_->posts[0].Exports.size(), 1u);
  auto warn = logged("Outbox too large to send; the character exports went up alone");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["outbox_bytes"], saved->Outbox->Body.size());
  EXPECT_GT(warn[0]["smallest_body_bytes"].get<size_t>(), kBodyLimit);
  EXPECT_EQ(logged("uploaded character exports")[0]["outbox"], false);

  // That version counts as answered, also after a restart: the file goes
  // up again without it and without another warning.
  restart();
  ASSERT_FALSE(poll());
  ASSERT_EQ(site_->posts.size(), 2u);
  EXPECT_FALSE(site_->posts[1].Outbox.has_value());
  EXPECT_EQ(logged("Outbox too large to send; the character exports went up alone").size(), 1u);
}

TEST_F(SyncTest, AFailedCopyOverABusyInboxIsReported) {
  paths_.resize(1);
  // Something that cannot be written over stands in the inbox's place.
  std::filesystem::create_directories(InboxPath(paths_[0]));
  busy_ = true;
  base::Error last;
  for (int s = 0; s <= 120; ++s) {
    last = poll();
    if (s < 120) {
      ASSERT_FALSE(last) << s;
    }
    tick(1s);
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last.Message().rfind("open " + InboxPath(paths_[0]) + ": ", 0), 0u) << last.Message();
  EXPECT_EQ(logged("the game kept the addon inbox open; copying over it").size(), 1u);
  EXPECT_TRUE(logged("wrote the addon inbox").empty());
  EXPECT_FALSE(addonfix::Exists(InboxPath(paths_[0]) + ".tmp"));
}

TEST_F(SyncTest, BusyInboxIsTriedEvery30SecondsThenCopiedOver) {
  paths_.resize(1);
  addonfix::WriteFile(InboxPath(paths_[0]), "old");
  addonfix::SetModTime(InboxPath(paths_[0]), now_.Add(-1h));
  busy_ = true;
  const base::Time start = now_;
  for (int s = 0; s <= 125; ++s) {
    ASSERT_FALSE(poll()) << s;
    tick(1s);
  }
  std::vector<int64_t> at;
  for (const base::Time& t : renames_) at.push_back(t.Sub(start) / 1s);
  // The 5th try at 120 s finds it busy, and the copy tries the rename once more first.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 30, 60, 90, 120, 120}));
  auto later = logged("the game has the addon inbox open; trying again later");
  ASSERT_EQ(later.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(later[i]["tries"], i + 1);
  auto copy = logged("the game kept the addon inbox open; copying over it");
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0]["tries"], 5);
  EXPECT_EQ(copy[0]["path"], InboxPath(paths_[0]));
  auto wrote = logged("wrote the addon inbox");
  ASSERT_EQ(wrote.size(), 1u);
  EXPECT_EQ(wrote[0]["deferred_ms"], 120000);
  EXPECT_EQ(inboxAt(0), RenderInbox(site_->inbox, start));
}

TEST_F(SyncTest, FailingFetchBacksOffAndCheckNowFetchesAtOnce) {
  paths_.resize(1);
  for (int i = 0; i < 2; ++i) site_->inboxErrors.push_back(base::Error::New("site down"));
  base::Error err = poll();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "site down");
  EXPECT_EQ(site_->fetches, 1);
  const base::Time start = now_;
  std::vector<int64_t> fetchedAt;
  int seen = 1;
  for (int s = 1; s <= 100; ++s) {
    tick(1s);
    (void)poll();
    if (site_->fetches != seen) {
      seen = site_->fetches;
      fetchedAt.push_back(now_.Sub(start) / 1s);
    }
  }
  // Tries at 30 s (failing again) and then 60 s later, which succeeds.
  EXPECT_EQ(fetchedAt, (std::vector<int64_t>{30, 90}));
  EXPECT_NE(inboxAt(0), "<missing>");

  // The user's check goes at once, whatever the back-off.
  site_->inboxErrors.push_back(base::Error::New("still down"));
  auto failed = sync().CheckNow(base::Context(), now_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(sync().Status().Checked.At.IsZero());
  tick(1s);
  site_->inbox.Messages = {Message{.Type = "guild"}};
  auto ok = sync().CheckNow(base::Context(), now_);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(ok->Equal(now_));
  EXPECT_TRUE(sync().Status().Checked.At.Equal(now_));
  EXPECT_EQ(inboxAt(0), RenderInbox(site_->inbox, now_));
}

TEST_F(SyncTest, UnknownFormatSkippedMessagesAndAcks) {
  paths_.resize(1);
  site_->inbox.Format = 3;
  ASSERT_FALSE(poll());
  EXPECT_EQ(inboxAt(0), "<missing>");
  tick(10min);
  ASSERT_FALSE(poll());
  EXPECT_EQ(site_->fetches, 2);
  EXPECT_EQ(logged("the site sent an inbox format this companion does not know; the addon keeps "
                   "the inbox it has until the companion is updated")
                .size(),
            1u);

  site_->inbox = Inbox{.Format = 2};
  site_->inbox.Messages = {
      Message{.Type = "ack", .ExportSeenAt = "2025-03-01T10:00:00Z", .SimRequestState = "queued"},
      Message{.Type = "ack", .ExportSeenAt = "2025-03-01T11:00:00Z"},
      Message{.Type = "ack", .ExportSeenAt = "soon"}};
  site_->inbox.Skipped = {{.Position = 4, .Type = "note", .Why = "why"}};
  tick(10min);
  ASSERT_FALSE(poll());
  tick(10min);
  ASSERT_FALSE(poll());
  Status st = sync().Status();
  EXPECT_TRUE(st.SeenAt.Equal(*base::Time::ParseRFC3339("2025-03-01T11:00:00Z")));
  EXPECT_EQ(st.SimRequestState, "queued");
  EXPECT_EQ(logged("an ack carried a time that cannot be read").size(), 2u);
  auto skipped = logged("skipped an inbox message the addon could not read");
  ASSERT_EQ(skipped.size(), 1u);  // once per run
  EXPECT_EQ(skipped[0]["position"], 4);
  EXPECT_EQ(skipped[0]["why"], "why");
  EXPECT_NE(inboxAt(0), "<missing>");
}

}  // namespace
}  // namespace qv::addon
