// The status snapshot and headline over prepared data folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "companion/internal/state/state.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/ui/copytext.h"
#include "testing/appfakes/harness.h"

namespace qv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ordered_json keeps the keys in the order of the text, where plain json would sort them, so a
// test can pin the order of the fields.
std::vector<std::string> keysOf(const std::string& json) {
  std::vector<std::string> keys;
  nlohmann::ordered_json d = nlohmann::ordered_json::parse(json);
  for (auto& [k, v] : d.items()) keys.push_back(k);
  return keys;
}

// Goes through Encode, so the tests check the JSON as it is written out and not just the struct.
nlohmann::json doc(const Snapshot& s) { return nlohmann::json::parse(Encode(s)); }

std::string copy(std::string_view key) { return std::string(copytext::Text(key)); }

// Nothing is prepared here: no pairing, no install, no report. It pins the whole set of keys and
// their order, then the values a new user starts with.
TEST(Snapshot, AFreshHomeKeyByKey) {
  Harness h;
  h.cfg.AccountLabel = "Someone#1";  // not shown while not paired
  h.Start();
  Snapshot s = h.svc->Snapshot();
  std::string json = Encode(s);
  // The match is exact and in order, so an added, renamed or moved key fails here. Keys without a
  // value are left out of the JSON: "signed_out", "behind", "checked" and "addon_seen_at" are
  // missing from this list for that reason.
  EXPECT_THAT(keysOf(json), ElementsAreArray({"app_version",
                                              "engine_version",
                                              "paired",
                                              "account_label",
                                              "device_name",
                                              "headline",
                                              "connect",
                                              "token_backend",
                                              "token_backend_name",
                                              "token_backend_note",
                                              "api_base_url",
                                              "site_base_url",
                                              "visibility",
                                              "detected_character",
                                              "installs",
                                              "unusable_folders",
                                              "watch_pending",
                                              "pipeline",
                                              "reports",
                                              "characters",
                                              "characters_left_out",
                                              "addon_skipped",
                                              "update_staged",
                                              "updated_to",
                                              "addon_line",
                                              "addon_never",
                                              "addon_stale",
                                              "addon_help",
                                              "last_sync",
                                              "credit",
                                              "keep_addon_updated",
                                              "addon_update"}));
  nlohmann::json d = nlohmann::json::parse(json);
  EXPECT_EQ(d["app_version"], "0.2.66");
  EXPECT_EQ(d["engine_version"], "0.6.5");
  EXPECT_EQ(d["paired"], false);
  EXPECT_EQ(d["account_label"], "");
  EXPECT_EQ(d["device_name"], "test-pc");
  // Parsed JSON is compared by value, so neither the line breaks nor the order of the keys within
  // these objects matter.
  EXPECT_EQ(d["headline"], nlohmann::json::parse(R"({"key":"not_connected","tone":"bad",
      "title":"Not connected","sub":"Nothing is uploading until you sign in.",
      "action":{"label":"Sign in with Battle.net","page":"device"}})"));
  EXPECT_EQ(d["connect"], nlohmann::json::parse(R"({"state":"idle","trouble":false})"));
  EXPECT_EQ(d["token_backend"], "keychain");
#ifdef _WIN32
  EXPECT_EQ(d["token_backend_name"], "Windows Credential Manager");
#else
  EXPECT_EQ(d["token_backend_name"], "Secret Service");
#endif
  EXPECT_EQ(d["token_backend_note"], "A private store in your user profile.");
  EXPECT_EQ(d["visibility"], "public");
  EXPECT_EQ(d["installs"], nlohmann::json::array());
  EXPECT_EQ(d["unusable_folders"], nlohmann::json::array());
  EXPECT_EQ(d["reports"], nlohmann::json::array());
  EXPECT_EQ(d["characters"], nlohmann::json::array());
  EXPECT_EQ(d["characters_left_out"], 0);
  EXPECT_EQ(d["addon_skipped"], nlohmann::json::array());
  EXPECT_EQ(d["pipeline"],
            nlohmann::json::parse(
                R"({"logging":false,"fights":0,"offset":0,"queued":0,"queued_fights":0})"));
  EXPECT_EQ(d["addon_line"], "Not synced yet");
  EXPECT_EQ(d["addon_never"], true);
  EXPECT_EQ(d["addon_help"], "Install Quorvane, then log out once.");
  // With no addon found there is a state and no line, as lastSyncView returns it.
  EXPECT_EQ(d["last_sync"], nlohmann::json::parse(R"({"state":"absent"})"));
  EXPECT_EQ(d["credit"], nlohmann::json::parse(R"({"state":"none"})"));
  EXPECT_EQ(d["keep_addon_updated"], true);
  EXPECT_EQ(d["addon_update"], nlohmann::json::parse(R"({"enabled":true,"lines":[],"offers":[]})"));
  // The short path must reach the same row as the snapshot.
  EXPECT_EQ(h.svc->Headline().Key, "not_connected");
}

// Being paired is not enough: without an install there is no log to read, so this row goes ahead
// of the others for a paired device. The account label, hidden above, is now shown.
TEST(Snapshot, PairedWithoutAnInstallAsksForTheFolder) {
  Harness h;
  h.cfg.AccountLabel = "Tester#1234";
  h.PairDirectly();
  h.Start();
  Snapshot s = h.svc->Snapshot();
  EXPECT_TRUE(s.Paired);
  EXPECT_EQ(s.AccountLabel, "Tester#1234");
  EXPECT_EQ(doc(s)["headline"], nlohmann::json::parse(R"({"key":"no_folder","tone":"bad",
      "title":"No WoW Forever install found","sub":"Pick its _forever_ folder in Settings.",
      "action":{"label":"Open Settings","page":"settings"}})"));
}

TEST(Snapshot, AdvancedLoggingOffAndOnInAForeverInstall) {
  // One case: the advanced logging setting of the watched install and of a second one, and the
  // headline's key that must follow.
  struct Row {
    std::optional<bool> watched;  // nullopt: no Config.wtf
    std::optional<bool> other;    // a second, added install
    std::string key;
  } rows[] = {
      {false, std::nullopt, "advanced_off"},
      {true, std::nullopt, "ready"},
      {std::nullopt, std::nullopt, "ready"},  // unknown never raises it
      {true, false, "ready"},                 // an added but unwatched one does not either
      {false, true, "advanced_off"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    Harness h;
    std::string a = makeInstall(h.root, "a", r.watched);
    h.detected = {a};
    // A folder from the settings counts as added, while `detected` holds the one the search finds
    // by itself. The two must be told apart for the "added but unwatched" rows.
    if (r.other.has_value()) h.cfg.WoWPaths = {makeInstall(h.root, "b", *r.other)};
    writeFile(a + "/Logs/WoWCombatLog.txt", "x");
    // The log gets a fixed time, so install "a" has an activity to show; LastPlayed is expected
    // below.
    touch(a + "/Logs/WoWCombatLog.txt", base::Time::FromUnix(1'760'000'000));
    h.PairDirectly();
    h.Start();
    Snapshot s = h.svc->Snapshot();
    EXPECT_EQ(s.Headline.Key, r.key);
    // Both ways to the headline are checked for each row, since each gathers its inputs by itself.
    EXPECT_EQ(h.svc->Headline().Key, r.key);
    const InstallStatus* watched = nullptr;
    for (const InstallStatus& in : s.Installs) {
      if (in.Watching) watched = &in;
    }
    // An assertion that stops the test, because the lines below read through the pointer.
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->Path, a);
    EXPECT_EQ(watched->Flavor, "_forever_");
    EXPECT_EQ(watched->FlavorName, "WoW Forever");
    // Without a Config.wtf the setting is unknown, which is kept apart from "off"; that is why the
    // third row is "ready".
    EXPECT_EQ(watched->AdvancedKnown, r.watched.has_value());
    EXPECT_EQ(watched->AdvancedLogHelp, copy("headlineAdvancedHow"));
    ASSERT_TRUE(watched->LastPlayed.has_value());
    if (r.key == "advanced_off") {
      EXPECT_EQ(s.Headline.Tone, "warn");
      EXPECT_EQ(s.Headline.Title, "Advanced logging is off");
      EXPECT_EQ(s.Headline.Sub,
                "Reports will miss health at death, item level, resources and positions. Turn it "
                "on in Options > System > Network > Advanced Combat Logging, then relog.");
      // The fix is made inside the game, so there is no page of the app to send the user to.
      EXPECT_FALSE(s.Headline.Action.has_value());
    }
  }
}

// A stored folder that cannot be used stays listed with why, in the
// user's words; once it can be used again the main loop finds its install,
// and an install whose folder goes bad moves to the list.
TEST(Snapshot, StoredFoldersThatCannotBeUsedStayWithWhy) {
  Harness h;
  std::string gone = h.root + "/unplugged/World of Warcraft";
  std::string noWTF = makeInstall(h.root, "nowtf");
  // The install keeps everything but its WTF folder, which gives the reason for a missing WTF and
  // not the one for "no install".
  std::filesystem::remove_all(noWTF + "/WTF");
  std::string empty = h.root + "/empty";
  std::filesystem::create_directories(empty);
  std::string kept = makeInstall(h.root, "kept");
  struct row {
    std::string path, reason;
  } rows[] = {
      {gone, copy("folderUnusableGone")},
      {noWTF, copy("folderUnusableNoWTF")},
      {empty, copy("folderUnusableNoInstall")},
#ifndef _WIN32
      // A file where a folder of the path should be: not "gone".
      {h.root + "/kept/_forever_/WTF/Config.wtf/x", copy("folderUnusableUnreadable")},
#endif
  };
  // The good folder is stored first. Its place matters further down, when it goes bad and must
  // lead the list of unusable ones.
  h.cfg.WoWPaths = {kept};
  for (const row& r : rows) h.cfg.WoWPaths.push_back(r.path);
  h.PairDirectly();
  h.Start();
  Snapshot s = h.svc->Snapshot();
  ASSERT_EQ(s.Installs.size(), 1u);
  EXPECT_EQ(s.Installs[0].Path, kept);
  // The list keeps the stored order, so the entries are compared with the rows one by one.
  ASSERT_EQ(s.UnusableFolders.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(s.UnusableFolders[i].Path, rows[i].path);
    EXPECT_EQ(s.UnusableFolders[i].Reason, rows[i].reason);
    EXPECT_FALSE(s.UnusableFolders[i].Reason.empty());
  }
  EXPECT_EQ(doc(s)["unusable_folders"][0],
            nlohmann::json({{"path", gone}, {"reason", copy("folderUnusableGone")}}));
  // One usable install is enough: the bad folders beside it are listed but do not change the
  // headline.
  EXPECT_EQ(s.Headline.Key, "ready");

  // The drive comes back, and the kept install loses its WTF folder: the
  // main loop's next look (every 5 s) searches again.
  h.svc->CaptureStep(h.now);
  makeInstall(h.root + "/unplugged", "World of Warcraft");
  std::filesystem::remove_all(kept + "/WTF");
  // Four seconds later is too early for another look, so the old install is still listed although
  // its WTF folder is gone.
  h.svc->CaptureStep(h.now.Add(std::chrono::seconds(4)));
  EXPECT_EQ(h.svc->Snapshot().Installs.size(), 1u);
  EXPECT_EQ(h.svc->Snapshot().Installs[0].Path, kept);
  // Ten seconds after the first step the interval has passed, and both changes are picked up in
  // one search.
  h.svc->CaptureStep(h.now.Add(std::chrono::seconds(10)));
  s = h.svc->Snapshot();
  ASSERT_EQ(s.Installs.size(), 1u);
  // The stored path is the game's parent folder; the install is found in the _forever_ folder
  // below it.
  EXPECT_EQ(s.Installs[0].Path, platform::JoinPath(gone, "_forever_"));
  EXPECT_TRUE(s.Installs[0].Added);
  ASSERT_FALSE(s.UnusableFolders.empty());
  EXPECT_EQ(s.UnusableFolders[0].Path, kept);
  EXPECT_EQ(s.UnusableFolders[0].Reason, copy("folderUnusableNoWTF"));
  // One search for both changes, and none at the step that came too early, so the line is logged
  // once.
  EXPECT_EQ(h.CountLogs("a game folder changed; the installs were searched again"), 1);

  // A folder that cannot be used can be removed like any stored one.
  ASSERT_FALSE(h.svc->RemoveFolder(empty));
  s = h.svc->Snapshot();
  for (const UnusableFolder& f : s.UnusableFolders) EXPECT_NE(f.Path, empty);
}

TEST(Snapshot, ASignedOutDevice) {
  Harness h;
  h.cfg.AccountLabel = "Tester#1234";
  h.PairDirectly();
  h.Start();
  // A 401 from the site at a drain is what signs the device out; the step below has to run for it
  // to be noticed.
  h.fakes.pipe->drainErr = client::Error{.Status = 401, .Message = "revoked"}.ToError();
  h.svc->Step(base::Context(), h.Now());
  nlohmann::json d = doc(h.svc->Snapshot());
  EXPECT_EQ(d["paired"], false);
  // The label leaves its usual place and moves into "signed_out", so the page can still say which
  // account it was.
  EXPECT_EQ(d["account_label"], "");
  EXPECT_EQ(d["signed_out"]["reason"], "revoked");
  EXPECT_EQ(d["signed_out"]["account_label"], "Tester#1234");
  EXPECT_EQ(d["signed_out"]["at"], h.Now().RFC3339());
  EXPECT_EQ(d["headline"]["key"], "signed_out");
  EXPECT_EQ(d["headline"]["action"]["page"], "device");
  // A sign-in under way shows "connecting" even while signed out.
  ASSERT_FALSE(h.svc->StartConnect(base::Context()));
  // The sign-out is not cleared yet; the connecting row wins only because headlineFor tests it
  // first.
  EXPECT_EQ(h.svc->Snapshot().Headline.Key, "connecting");
  EXPECT_EQ(CodeOf(h.svc->CheckNow(base::Context()), ""), "not_paired");
  // The check ended before the exchange was asked, since a signed-out device has no token to
  // offer.
  EXPECT_EQ(h.fakes.sync->checks, 0);
}

// Crosses the three credits with a held upload. The held override changes the title only where the
// tone was "on"; the "not credited" row has the same title and tone with and without it.
TEST(Snapshot, LoggingHeadlinesWithCreditAndAHeldUpload) {
  // One case: what the report's state says about the character, whether an upload is held, and the
  // headline that must come out.
  struct Row {
    std::optional<character::Character> chosen;
    bool autoChosen;
    std::string detected;
    bool held;
    std::string tone, title, sub;
  } rows[] = {
      {character::Character{"EU", "normal", "Mal-Ganis"}, false, "", false, "on", "Logging",
       "Uploading your fights as they end · logging as Mal Ganis"},
      {character::Character{"EU", "normal", "Mal-Ganis"}, false, "", true, "warn",
       "Logging · an upload is retrying",
       "Uploading your fights as they end · logging as Mal Ganis"},
      {std::nullopt, true, "Aria", false, "warn", "Logging · not credited to you yet",
       "Uploading your fights as they end. Credited to you once a fight with one of your "
       "characters uploads."},
      {std::nullopt, true, "Aria", true, "warn", "Logging · not credited to you yet",
       "Uploading your fights as they end. Credited to you once a fight with one of your "
       "characters uploads."},
      {std::nullopt, true, "", false, "on", "Logging",
       "Uploading your fights as they end. Your name is read from the first fight."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title + " " + r.detected);
    Harness h;
    std::string a = makeInstall(h.root, "a");
    h.detected = {a};
    h.PairDirectly();
    // Saved before the start under the key the fake pipeline reports below. The credit is found
    // through that key, so the two must be equal.
    ASSERT_FALSE(state::Save(h.dirs.State, {.Key = "20261219-110000-00000001",
                                            .LoggingCharacter = r.chosen,
                                            .Auto = r.autoChosen,
                                            .DetectedName = r.detected,
                                            .StartedAt = h.Now()}));
    h.Start();
    h.fakes.pipe->status.Logging = true;
    h.fakes.pipe->status.ReportKey = "20261219-110000-00000001";
    if (r.held)
      h.fakes.pipe->status.Held = pipeline::Held{.Kind = "fight", .Fight = 2, .Attempts = 1};
    // Snapshot() takes the credit from its pass over the reports, while Headline() loads the one
    // report; both must give the same words.
    for (const app::Headline& hl : {h.svc->Snapshot().Headline, h.svc->Headline()}) {
      EXPECT_EQ(hl.Key, "logging");
      EXPECT_EQ(hl.Tone, r.tone);
      EXPECT_EQ(hl.Title, r.title);
      EXPECT_EQ(hl.Sub, r.sub);
    }
    if (r.held) {
      // The counts come through as the pipeline gave them, next to the headline they changed.
      EXPECT_EQ(doc(h.svc->Snapshot())["pipeline"]["held"],
                nlohmann::json::parse(R"({"kind":"fight","fight":2,"attempts":1})"));
    }
  }
}

// An answer of the site with the given status, as the client would return it.
base::Error refusal(int status) {
  return client::Error{.Status = status, .Message = "refused"}.ToError();
}

// A step that keeps failing puts uploads behind, with its cause and the
// time its failures began, in the headline, the tray's line and the
// snapshot; the first success puts everything back.
TEST(Snapshot, UploadsBehindSayWhyAndSinceWhenUntilTheCauseIsGone) {
  using pipeline::Where;
  using pipeline::internal::At;
  // The two system errors the rows build on. A full disk is recognised by its code wherever it
  // happens, while a denied access needs the place attached by At() to be told apart.
  const base::Error noSpace = platform::PathError("write", "/q/.q-1", ENOSPC);
  const base::Error denied = platform::PathError("open", "/g/Logs/WoWCombatLog.txt", EACCES);
  // One case: which step fails and how, then the cause, the tone and the copy keys expected for
  // it.
  struct Row {
    const char* name;
    bool tail;  // a log poll fails; else the drain
    base::Error err;
    std::string cause, tone, why, sub;
  } rows[] = {
      {"the site cannot be reached", false,
       base::Error::New("PUT /v1/reports/r/raw: connection refused"), "offline", "warn",
       "headlineBehindOffline", "headlineBehindOfflineSub"},
      {"the site answers 503", false, refusal(503), "server", "warn", "headlineBehindServer",
       "headlineBehindServerSub"},
      {"the queue's disk is full at the drain", false, At(Where::kQueue, noSpace), "disk_full",
       "bad", "headlineBehindDiskFull", "headlineBehindDiskFullSub"},
      {"the disk is full at a poll", true, noSpace, "disk_full", "bad", "headlineBehindDiskFull",
       "headlineBehindDiskFullSub"},
      {"the log cannot be read", true, At(Where::kLog, denied), "log_unreadable", "bad",
       "headlineBehindLog", "headlineBehindLogSub"},
      {"the queue cannot be written", true, At(Where::kQueue, denied), "queue_unwritable", "bad",
       "headlineBehindQueue", "headlineBehindQueueSub"},
      {"a report state cannot be written", true, At(Where::kState, denied), "queue_unwritable",
       "bad", "headlineBehindQueue", "headlineBehindQueueSub"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Harness h;
    h.cfg.WoWPaths = {makeInstall(h.root, "wow")};
    h.PairDirectly();
    h.Start();
    // With a report open the headline returns to "logging" after the recovery, which shows that
    // "behind" had covered it.
    h.fakes.pipe->status.Logging = true;
    (r.tail ? h.fakes.pipe->tickErr : h.fakes.pipe->drainErr) = r.err;
    h.svc->Step(base::Context(), h.Now());  // 12:00 in the clock's zone
    // The second failure comes at 12:20. The title must still say 12:00, as the time belongs to
    // the first failure of the run and later ones do not move it.
    h.SetNow(h.Now().Add(std::chrono::minutes(20)));
    h.svc->Step(base::Context(), h.Now());
    Snapshot s = h.svc->Snapshot();
    // The same day needs only the clock, so there is no weekday in the title.
    std::string title = "Uploads behind since 12:00" + copy("joint") + copy(r.why);
    EXPECT_EQ(s.Headline.Key, "behind");
    EXPECT_EQ(s.Headline.Tone, r.tone);
    EXPECT_EQ(s.Headline.Title, title);
    EXPECT_EQ(s.Headline.Sub, copy(r.sub));
    EXPECT_EQ(h.svc->Headline().Title, title);  // the tray's line
    // The time carries the offset of the clock, +01:00, and names the same moment as the title.
    EXPECT_EQ(doc(s)["behind"], nlohmann::json({{"cause", r.cause},
                                                {"tone", r.tone},
                                                {"since", "2026-12-19T12:00:00+01:00"},
                                                {"line", title}}));
    (r.tail ? h.fakes.pipe->tickErr : h.fakes.pipe->drainErr) = {};
    // One step without an error is enough to end the run.
    h.svc->Step(base::Context(), h.Now());
    s = h.svc->Snapshot();
    EXPECT_EQ(s.Headline.Key, "logging");
    // The key is gone altogether and not left as null.
    EXPECT_FALSE(doc(s).contains("behind"));
  }
}

TEST(Snapshot, SignedOutWithFightsWaitingSaysSinceWhen) {
  Harness h;
  h.cfg.AccountLabel = "Tester#1234";
  h.cfg.WoWPaths = {makeInstall(h.root, "wow")};
  h.PairDirectly();
  h.Start();
  // Waiting fights are what turns a plain sign-out into uploads that are behind; no report is open
  // here.
  h.fakes.pipe->status.Queued = 3;
  h.fakes.pipe->drainErr = refusal(401);
  h.svc->Step(base::Context(), h.Now());
  // 25 hours after 12:00 is 13:00 on the next day, so the clock alone would mislead and the title
  // must name the day, "Sat 19 Dec, 12:00".
  h.SetNow(h.Now().Add(std::chrono::hours(25)));
  Snapshot s = h.svc->Snapshot();
  EXPECT_EQ(s.Headline.Key, "signed_out");
  EXPECT_EQ(s.Headline.Title,
            "Signed out by the site" + copy("joint") + "uploads behind since Sat 19 Dec, 12:00");
  EXPECT_EQ(doc(s)["behind"]["cause"], "signed_out");
  // Nothing waiting: the plain sign-out.
  h.fakes.pipe->status.Queued = 0;
  // The device is still signed out, but nothing is held back any more, so the time disappears from
  // the title.
  EXPECT_EQ(h.svc->Headline().Title, "Signed out by the site");
}

// The Device page counts what the site confirmed: a report it created and
// the fights it took, not what was queued.
TEST(Snapshot, ReportRowsCountTheFightsTheSiteTook) {
  Harness h;
  // All four reports have the same 66 fights, so the differing counts can only come from the
  // fields set below.
  state::Report base{.StartedAt = base::Time::FromCivil(2026, 12, 1, 10, 0, 0, 0), .Fights = 66};
  state::Report queued = base, partly = base, done = base, refused = base;
  queued.Key = "20261201-100000-00000001";
  partly.Key = "20261201-110000-00000002";
  // Created on the site and partly up: the count is taken as it stands, 10 of 66.
  partly.ReportID = "r-2";
  partly.Uploaded = 10;
  done.Key = "20261201-120000-00000003";
  done.ReportID = "r-3";
  done.Done = true;  // written by an older build: no count, all went up
  // Done, its fights counted by index, and the site took none of them.
  refused.Key = "20261201-130000-00000004";
  refused.ReportID = "r-4";
  refused.Done = true;
  // The index is what separates this report from the one before: it shows that the fights were
  // counted, so an upload count of 0 is believed and not read as "all went up".
  refused.NextFight = 66;
  for (const state::Report& r : {queued, partly, done, refused}) {
    ASSERT_FALSE(state::Save(h.dirs.State, r));
  }
  h.Start();
  nlohmann::json d = doc(h.svc->Snapshot());
  ASSERT_EQ(d["reports"].size(), 4u);
  // The newest key comes first, so this is the refused report.
  EXPECT_EQ(d["reports"][0]["uploaded"], 0);
  // With that row gone, the others follow from newer to older: done with 66, partly with 10,
  // queued with 0.
  d["reports"].erase(0);
  EXPECT_EQ(d["reports"][0]["uploaded"], 66);
  EXPECT_EQ(d["reports"][1]["uploaded"], 10);
  EXPECT_EQ(d["reports"][2]["uploaded"], 0);
}

TEST(Snapshot, ReportRowsNewestFirstWithLinksOnceCreated) {
  Harness h;
  // The older report is saved first and must still come out second.
  ASSERT_FALSE(
      state::Save(h.dirs.State, {.Key = "20261201-100000-00000001",
                                 .ReportID = "r-7",
                                 .LoggingCharacter = character::Character{"EU", "pvp", "Ann"},
                                 .Zone = "Karazhan",
                                 .StartedAt = base::Time::FromCivil(2026, 12, 1, 10, 0, 0, 0),
                                 .Fights = 3,
                                 .Done = true}));
  ASSERT_FALSE(
      state::Save(h.dirs.State, {.Key = "20261202-100000-00000002",
                                 .Auto = true,
                                 .DetectedName = "Bo-Rin",
                                 .StartedAt = base::Time::FromCivil(2026, 12, 2, 10, 0, 0, 0)}));
  h.Start();
  nlohmann::json d = doc(h.svc->Snapshot());
  ASSERT_EQ(d["reports"].size(), 2u);
  // Not created on the site yet, so there is no report_id and no url. The detected name is shown
  // with a space for its hyphen and counts as unmatched.
  EXPECT_EQ(d["reports"][0], nlohmann::json::parse(R"({"key":"20261202-100000-00000002","fights":0,
      "started_at":"2026-12-02T10:00:00Z","done":false,"credit":{"name":"Bo Rin","state":"unmatched"},
      "uploaded":0})"));
  // Done without any count of its own, so all 3 of its fights count as uploaded.
  EXPECT_EQ(d["reports"][1], nlohmann::json::parse(R"({"key":"20261201-100000-00000001",
      "report_id":"r-7","zone":"Karazhan","fights":3,"started_at":"2026-12-01T10:00:00Z","done":true,
      "url":"https://quorvane.com/reports/r-7","credit":{"name":"Ann","state":"credited"},
      "uploaded":3})"));
  EXPECT_EQ(h.svc->ReportsURL(), "https://quorvane.com/logs");

  // The rows are re-read when a report's state is saved again.
  auto r = state::Load(h.dirs.State, "20261202-100000-00000002");
  r->ReportID = "r-8";
  ASSERT_FALSE(state::Save(h.dirs.State, *r));
  d = doc(h.svc->Snapshot());
  EXPECT_EQ(d["reports"][0]["url"], "https://quorvane.com/reports/r-8");
  EXPECT_EQ(d["reports"][0]["report_id"], "r-8");
  ASSERT_FALSE(state::Remove(h.dirs.State, "20261202-100000-00000002"));
  // A removed state takes its row with it at the next snapshot.
  EXPECT_EQ(doc(h.svc->Snapshot())["reports"].size(), 1u);
}

TEST(Snapshot, AddonLinesInTheClocksZone) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  h.detected = {a};
  // The path comes from the install itself, so the fake cache below is keyed by the same string
  // the service will ask for.
  auto svs = wow::InstallAt(a).SavedVariables("Quorvane");
  ASSERT_TRUE(svs && svs->size() == 1u);
  std::string sv = svs->front();
  writeFile(sv, "QuorvaneDB = {}\n");
  // The last field is the export's text. It is missing from the "characters" expected below.
  h.fakes.cache->files[sv] = {{"Ann", "pvp", "EU", "QV1:x:MAGE"}};
  h.Start();
  base::Time now = h.Now();  // +01:00
  {
    // The service shares the fake with the test, so its status is changed under the fake's own
    // lock.
    std::lock_guard l(h.fakes.sync->mu);
    // Given in UTC on purpose: 25 hours before 12:00+01:00 is 10:00 UTC on 18 December, which must
    // be shown as 11:00+01:00.
    h.fakes.sync->status.SeenAt = now.UTC().Add(-std::chrono::hours(25));
    h.fakes.sync->status.SimRequestState = "queued";
    h.fakes.sync->status.SentCount = 2;
    // 08:07 UTC becomes 09:07 in the offset of the current clock, and the title names the year.
    h.fakes.sync->status.SentAt = base::Time::FromCivil(2024, 3, 5, 8, 7, 0, 0);
    h.fakes.sync->status.Checked.At = base::Time::FromCivil(2026, 12, 19, 10, 0, 0, 0);
  }
  nlohmann::json d = doc(h.svc->Snapshot());
  EXPECT_EQ(d["characters"],
            nlohmann::json::parse(R"([{"name":"Ann","ruleset":"pvp","region":"EU"}])"));
  EXPECT_EQ(d["addon_seen_at"], "2026-12-18T11:00:00+01:00");
  EXPECT_EQ(d["sim_request_state"], "queued");
  EXPECT_EQ(d["addon_seen_title"], "Fri 18 Dec 2026, 11:00");
  EXPECT_EQ(d["addon_stale"], true);
  EXPECT_EQ(d["addon_never"], false);
  EXPECT_EQ(d["addon_help"], "Log out of the game with the addon installed to sync.");
  // 25 hours are told as whole days, and the state of the sim request follows in the same line.
  EXPECT_EQ(d["addon_line"], "Last synced 1 d ago · Sim queued");
  EXPECT_EQ(d["last_sync"], nlohmann::json::parse(R"({"state":"sent","count":2,
      "at":"2024-03-05T09:07:00+01:00","title":"Tue 5 Mar 2024, 09:07"})"));
  EXPECT_EQ(d["checked"]["at"], "2026-12-19T11:00:00+01:00");

  // A refusal after the last upload shows; a later upload shows "sent" again.
  {
    std::lock_guard l(h.fakes.sync->mu);
    h.fakes.sync->status.Refusal = "too many characters";
    // One day after the last list was sent, so the refusal is the newer news.
    h.fakes.sync->status.RefusedAt = base::Time::FromCivil(2024, 3, 6, 0, 0, 0, 0);
  }
  EXPECT_EQ(doc(h.svc->Snapshot())["last_sync"], nlohmann::json::parse(R"({"state":"refused",
      "line":"The site refused the last character list: too many characters"})"));
  {
    std::lock_guard l(h.fakes.sync->mu);
    // Now the sending is the later of the two. The refusal is still in the status and must no
    // longer show.
    h.fakes.sync->status.SentAt = base::Time::FromCivil(2024, 3, 7, 0, 0, 0, 0);
  }
  EXPECT_EQ(doc(h.svc->Snapshot())["last_sync"]["state"], "sent");
}

// The addon is there but has sent nothing, so the user is told to log out once and not to install
// it. Two separate sources say so, and both are prepared.
TEST(Snapshot, NeverSyncedWithTheAddonPresent) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  // The folder on disk is what addonInstalled() finds; it turns the last sync from "absent" into
  // "none".
  std::filesystem::create_directories(a + "/Interface/AddOns/Quorvane");
  h.detected = {a};
  // This view is where the snapshot's addon part comes from, and it selects the help text.
  h.fakes.addons->views[a] =
      addonupdater::InstallView{.Addon = {.Present = true, .Version = "1.4.0"}};
  h.Start();
  nlohmann::json d = doc(h.svc->Snapshot());
  EXPECT_EQ(d["addon_help"],
            "No character yet · log out once in game and the addon's save arrives here.");
  EXPECT_EQ(d["last_sync"],
            nlohmann::json::parse(
                R"({"state":"none","line":"No characters sent yet. In game, log out once."})"));
  EXPECT_EQ(d["addon_update"]["lines"],
            nlohmann::json::parse(R"([{"text":"Addon 1.4.0 · up to date"}])"));
}

TEST(Snapshot, JustUpdatedVersionAndStagedUpdate) {
  // One case: the recorded version, whether the tray notice's marker exists, the version to
  // announce, and whether the record is written anew.
  struct Row {
    std::optional<std::string> lastVersion;
    bool marker;
    std::string updatedTo;
    bool rewritten;
  } rows[] = {
      {"0.2.65\n", false, "0.2.66", true}, {"0.2.67", false, "0.2.66", true},
      {"0.2.66", false, "", false},        {std::nullopt, true, "0.2.66", true},
      {std::nullopt, false, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lastVersion.value_or("(none)"));
    Harness h;
    std::string file = h.dirs.Home + "/last-version";
    if (r.lastVersion) writeFile(file, *r.lastVersion);
    if (r.marker) writeFile(h.dirs.Home + "/tray-notice-seen", "");
    h.Start();
    EXPECT_EQ(h.svc->Snapshot().UpdatedTo, r.updatedTo);
    // For the unchanged version the content is compared as it was, without a line break. That
    // proves the file was left alone, since a rewrite would have added one.
    EXPECT_EQ(readFile(file), r.rewritten ? "0.2.66\n" : *r.lastVersion);
    if (r.rewritten) {
      // The record is written with mode 0600, for its owner only.
      EXPECT_EQ(testing::ModeOf(file), testing::kOwnerOnlyFile);
    }
  }
  Harness h;
  h.Start();
  EXPECT_FALSE(h.svc->Snapshot().UpdateStaged);
  // Written after the start: the staged update is looked for at each snapshot, so no restart is
  // needed.
  writeFile(h.dirs.Update + "/pending", "exe");
  EXPECT_TRUE(h.svc->Snapshot().UpdateStaged);
}

// Something that is no file in the running version's place is told in the
// log at once, and the start goes on: a FIFO once held it for ever.
TEST(Snapshot, TheRunningVersionsPlaceTakenByNoFileIsToldNotWaitedOn) {
  // A folder can be made on each platform; the FIFO is added only where mkfifo exists.
  std::vector<std::string> rows = {"folder"};
#ifndef _WIN32
  rows.push_back("fifo");
#endif
  for (const std::string& kind : rows) {
    SCOPED_TRACE(kind);
    Harness h;
    const std::string file = h.dirs.Home + "/last-version";
    if (kind == "folder") std::filesystem::create_directory(file);
#ifndef _WIN32
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
#endif
    h.Start();
    // The place is taken, so the read fails for another reason than a missing file, and
    // noteVersion announces no update.
    EXPECT_EQ(h.svc->Snapshot().UpdatedTo, "");
    std::string warned;
    for (const std::string& line : h.Logs()) {
      if (line.find("could not record the running version") != std::string::npos) warned = line;
    }
    // The warning comes from the failed write and must name both the file and what is wrong with
    // it.
    EXPECT_THAT(warned, ::testing::HasSubstr("last-version: not a regular file"));
    // What stood there is still there: the write did not replace it with a file.
    EXPECT_FALSE(std::filesystem::is_regular_file(file));
  }
}

TEST(CheckNow, AsksTheExchangeAndWordsItsFailures) {
  Harness h;
  h.PairDirectly();
  h.Start();
  ASSERT_FALSE(h.svc->CheckNow(base::Context()));
  EXPECT_EQ(h.fakes.sync->checks, 1);
  EXPECT_TRUE(h.svc->Snapshot().Checked.has_value());
  // One failure of the exchange and the code the page receives. The 401 has to be last: it signs
  // the device out, and any row after it would end before the exchange was asked.
  struct Row {
    base::Error err;
    std::string code;
  } rows[] = {
      {base::Error::New("dial tcp: refused"), "offline"},
      {client::Error{.Status = 500, .Message = "x"}.ToError(), "server"},
      {client::Error{.Status = 400, .Message = "x"}.ToError(), "server"},
      {client::Error{.Status = 401, .Message = "x"}.ToError(), "not_paired"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    h.fakes.sync->checkErr = r.err;
    base::Error err = h.svc->CheckNow(base::Context());
    EXPECT_EQ(CodeOf(err, ""), r.code);
    // The fault still wraps its cause, so a caller can test for the original error behind the
    // code.
    EXPECT_TRUE(err.Is(r.err));
  }
  EXPECT_FALSE(h.svc->Snapshot().Paired);  // the 401 signed it out
}

// A missing key would show as an empty text in the window and break nothing else, so it is caught
// here. The list is kept by hand: a key that is not in it is not checked by this test.
TEST(Copy, EveryKeyTheServiceReadsIsInTheTable) {
  for (std::string_view key : {"joint",
                               "signIn",
                               "secretFile",
                               "secretWindows",
                               "headlineConnectingTitle",
                               "headlineConnectingSub",
                               "headlineConnectingButton",
                               "headlineSignedOutTitle",
                               "headlineSignedOutSub",
                               "headlineNoFolderTitle",
                               "headlineNoFolderSub",
                               "headlineNoFolderButton",
                               "headlineAdvancedOffTitle",
                               "headlineAdvancedOffSub",
                               "headlineAdvancedHow",
                               "headlineReadyTitle",
                               "headlineReadySub",
                               "headlineLoggingTitle",
                               "headlineLoggingHeld",
                               "headlineLoggingNotCredited",
                               "headlineLoggingSub",
                               "headlineLoggingSubNotMatched",
                               "headlineLoggingSubNoName",
                               "headlineNotConnectedTitle",
                               "headlineNotConnectedSub",
                               "connectDenied",
                               "connectExpired",
                               "addonNoCharacterYetHelp",
                               "addonNeverSyncedHelp",
                               "addonStaleHelp",
                               "addonNoCharactersSent",
                               "versionAddon",
                               "versionData"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(copytext::Text(key).empty());
  }
  // The last argument is the zone's offset in minutes; the clock is printed as given in that zone.
  // The year is part of this form in any case.
  EXPECT_EQ(TitleTime(base::Time::FromCivil(2024, 3, 5, 9, 7, 0, 0, 60)), "Tue 5 Mar 2024, 09:07");
  // An hour before the epoch the Unix time is negative, where rounding toward zero would give Thu,
  // the day after.
  EXPECT_EQ(TitleTime(base::Time::FromCivil(1969, 12, 31, 23, 0, 0, 0)), "Wed 31 Dec 1969, 23:00");
}

// The characters carry what the page lists, bounded: each character once,
// an install's share of them listed and the rest counted, without the
// export texts; a file too large to read is named instead.
TEST(Snapshot, CharactersAreListedOnceAndBoundedPerInstall) {
  Harness h;
  std::string a = makeInstall(h.root, "a"), b = makeInstall(h.root, "b");
  h.detected = {a, b};
  auto svsA = wow::InstallAt(a).SavedVariables("Quorvane");
  auto svsB = wow::InstallAt(b).SavedVariables("Quorvane");
  ASSERT_TRUE(svsA && svsA->size() == 1u && svsB && svsB->size() == 1u);
  std::vector<addon::Export> many;
  // 250 characters in 500 entries, which is more than an install's share even after each pair is
  // taken as one.
  for (int i = 0; i < 250; ++i) {
    // Each one twice, as two versions of its export.
    many.push_back({"C" + std::to_string(i), "pvp", "EU", std::string(1000, 'x')});
    many.push_back({"C" + std::to_string(i), "pvp", "EU", "QV1:older"});
  }
  h.fakes.cache->files[svsA->front()] = many;
  // The other install repeats a character of the first and adds two (one
  // differs from it in its region alone).
  h.fakes.cache->files[svsB->front()] = {
      {"C0", "pvp", "EU", "QV1:y"}, {"C0", "pvp", "US", "QV1:z"}, {"Zed", "rp", "US", "Q"}};
  h.Start();
  nlohmann::json d = doc(h.svc->Snapshot());
  // 200 from the first install, its share, and 2 new ones from the second.
  ASSERT_EQ(d["characters"].size(), 202u);
  EXPECT_EQ(d["characters"][0],
            nlohmann::json::parse(R"({"name":"C0","ruleset":"pvp","region":"EU"})"));
  // Index 200 is the first entry after the first install's share, so the repeated EU character
  // took no place in between.
  EXPECT_EQ(d["characters"][200],
            nlohmann::json::parse(R"({"name":"C0","ruleset":"pvp","region":"US"})"));
  EXPECT_EQ(d["characters"][201]["name"], "Zed");
  // 250 distinct characters less the 200 listed. The second versions of the exports are not
  // counted as left out.
  EXPECT_EQ(d["characters_left_out"], 50);
  EXPECT_EQ(d.dump().find("xxxxxxxx"), std::string::npos);

  {
    std::lock_guard l(h.fakes.cache->mu);
    // The file's content is swapped for an error while the service runs; the next snapshot must
    // follow it and not keep the old rows.
    h.fakes.cache->files.erase(svsA->front());
    h.fakes.cache->errors[svsA->front()] =
        base::Errorf("%s is 20000000 bytes: %w", svsA->front(), addon::ErrSavedTooLarge);
  }
  d = doc(h.svc->Snapshot());
  // With the first install's list gone, the second shows all three of its own, including the "C0"
  // that was a repeat before.
  EXPECT_EQ(d["characters"].size(), 3u);
  // Characters in a file that was not read are not counted; the file is named below instead.
  EXPECT_EQ(d["characters_left_out"], 0);
  // 20000000 bytes is above 16 MiB, which is 16777216.
  EXPECT_EQ(d["addon_skipped"],
            nlohmann::json::array({"Skipped " + svsA->front() +
                                   ": the file is larger than the 16 MiB the companion reads."}));
}

}  // namespace
}  // namespace qv::app
