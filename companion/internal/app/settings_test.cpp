// Settings, game folders, the tray-notice marker and the addon offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "companion/internal/picker/picker.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/appfakes/harness.h"

namespace qv::app {
namespace {

using ::testing::ElementsAre;

// These tests run the app on a temporary folder tree with fakes for the pipeline, the updater and
// the site. A typical test makes install folders under h.root, fills h.detected and h.cfg, and
// only then calls Start, because the service is built from them. It then calls the service and
// compares the fault code with what reached the config file, the snapshot, the log or a fake. The
// dialog test builds its own App to control the picker, and the scan test needs no App at all.
TEST(SaveSettings, RefusalsLeaveTheFileByteIdentical) {
  Harness h;
  std::string retail = h.root + "/r/_retail_";
  std::filesystem::create_directories(retail + "/WTF");
  h.cfg.DeviceToken = "qvd_in_file";
  h.Start();
  const std::string before = readFile(h.dirs.ConfigFile());
  // The ruleset is a single space, which Valid() must treat as missing.
  character::Character noRuleset{"EU", " ", "Ann"};
  // Each row breaks one rule fewer than the one before, which pins the order of the checks. The
  // first has a bad visibility and a bad character and must report the visibility; the second has
  // a bad character and a Retail folder and must report the character.
  struct Row {
    Settings s;
    std::string code;
    std::string cause;
  } rows[] = {
      {{.Visibility = "secret", .LoggingCharacter = noRuleset},
       "bad_request",
       "report visibility \"secret\" is not one of [public unlisted private guild]"},
      {{.Visibility = "private",
        .WoWPaths = std::vector<std::string>{retail},
        .LoggingCharacter = noRuleset},
       "bad_character",
       "the logging character needs a region, a ruleset and a name"},
      {{.Visibility = "private", .WoWPaths = std::vector<std::string>{retail}},
       "not_wow_folder",
       "not a Forever variant: " + retail},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    base::Error err = h.svc->SaveSettings(r.s);
    EXPECT_EQ(CodeOf(err, ""), r.code);
    EXPECT_EQ(err.Message(), r.code + ": " + r.cause);
    // Comparing the raw bytes also catches a rewrite that would parse to the same settings.
    EXPECT_EQ(readFile(h.dirs.ConfigFile()), before);
  }
  EXPECT_EQ(StatusOf(h.svc->SaveSettings(rows[2].s)), 400);
  EXPECT_EQ(h.svc->Snapshot().Visibility, "public");
  // No config reached the pipeline, so none of the refused saves got as far as persist.
  EXPECT_TRUE(h.fakes.pipe->configs.empty());
}

// Saves twice: first with only the visibility set, then with every field, to tell an absent field
// from an empty one.
TEST(SaveSettings, ListsReplaceAbsentKeepsAndTheFilesTokenStays) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  std::string b = makeInstall(h.root, "b");
  h.detected = {b};
  h.cfg.WoWPaths = {a};
  h.cfg.KeepAddonUpdated = false;
  h.cfg.DeviceToken = "qvd_in_file";
  h.Start();

  // A base::Error is true when it holds an error, so ASSERT_FALSE here means the save succeeded.
  ASSERT_FALSE(h.svc->SaveSettings({.Visibility = "unlisted"}));
  auto file = config::Load(h.dirs.ConfigFile());
  EXPECT_EQ(file->ReportVisibility, "unlisted");
  EXPECT_THAT(file->WoWPaths, ElementsAre(a));
  EXPECT_EQ(file->KeepAddonUpdated, false);
  EXPECT_EQ(file->DeviceToken, "qvd_in_file");
  EXPECT_FALSE(file->LoggingCharacter.has_value());
  // One save hands the pipeline exactly one config.
  ASSERT_EQ(h.fakes.pipe->configs.size(), 1u);
  EXPECT_EQ(h.fakes.pipe->configs[0].ReportVisibility, "unlisted");
  // The pipeline's copy comes without the token, although the file keeps it.
  EXPECT_EQ(h.fakes.pipe->configs[0].DeviceToken, "");

  character::Character ann{"EU", "pvp", "Ann"};
  // The folder list is present but empty, so it clears the stored folder, where the first save
  // left it alone.
  ASSERT_FALSE(h.svc->SaveSettings({.Visibility = "private",
                                    .WoWPaths = std::vector<std::string>{},
                                    .LoggingCharacter = ann,
                                    .KeepAddonUpdated = true}));
  file = config::Load(h.dirs.ConfigFile());
  EXPECT_TRUE(file->WoWPaths.empty());
  EXPECT_EQ(file->LoggingCharacter, ann);
  EXPECT_EQ(file->KeepAddonUpdated, true);
  EXPECT_EQ(file->DeviceToken, "qvd_in_file");
  // Only the install found automatically is left, and not as added.
  EXPECT_THAT(h.svc->installPaths(), ElementsAre(b));
  Snapshot s = h.svc->Snapshot();
  EXPECT_FALSE(s.Installs[0].Added);
  EXPECT_EQ(s.LoggingCharacter, ann);
  EXPECT_TRUE(h.svc->addonUpdatesOn());
}

TEST(Folders, AddAndRemoveWithTheirRefusals) {
  Harness h;
  makeInstall(h.root, "a");
  // As the service stores it: the parent folder joined with the install's.
  std::string a = platform::JoinPath(h.root + "/a", "_forever_");
  std::string found = makeInstall(h.root, "auto");
  // This install is found by the search and never stored, which is what the known_folder and
  // not_added cases below rely on.
  h.detected = {found};
  std::string retail = h.root + "/r/_retail_";
  std::filesystem::create_directories(retail + "/WTF");
  h.Start();

  // The parent folder stores the install's own folder.
  ASSERT_FALSE(h.svc->AddFolder(h.root + "/a"));
  EXPECT_THAT(config::Load(h.dirs.ConfigFile())->WoWPaths, ElementsAre(a));
  // The added folder is listed ahead of the one found automatically.
  EXPECT_THAT(h.svc->installPaths(), ElementsAre(a, found));
  // Both ways of being known are refused: stored by the user, and found by the search.
  EXPECT_EQ(CodeOf(h.svc->AddFolder(a), ""), "known_folder");
  EXPECT_EQ(CodeOf(h.svc->AddFolder(found), ""), "known_folder");

  base::Error other = h.svc->AddFolder(h.root + "/r");
  EXPECT_EQ(CodeOf(other, ""), "not_wow_folder");
  // The fault wraps the picker's own refusal, so the wording for the user can still be reached
  // through it.
  ASSERT_NE(other.As<wow::Refusal>(), nullptr);
  EXPECT_EQ(other.As<wow::Refusal>()->Words(),
            "That is Retail. Quorvane runs on WoW Forever; pick its _forever_ folder.");
  EXPECT_EQ(CodeOf(h.svc->AddFolder(h.root + "/nothing"), ""), "not_wow_folder");

  // The folder is listed, but it is not among the stored ones, so there is nothing to remove.
  EXPECT_EQ(CodeOf(h.svc->RemoveFolder(found), ""), "not_added");
  EXPECT_EQ(StatusOf(h.svc->RemoveFolder(found)), 409);
  ASSERT_FALSE(h.svc->RemoveFolder(a));
  EXPECT_TRUE(config::Load(h.dirs.ConfigFile())->WoWPaths.empty());
  EXPECT_THAT(h.svc->installPaths(), ElementsAre(found));

  // A stored folder that is also found automatically stays listed, now not added.
  ASSERT_FALSE(
      h.svc->SaveSettings({.Visibility = "public", .WoWPaths = std::vector<std::string>{found}}));
  // AddFolder would refuse this folder as known. Saving the list directly is how it comes to be
  // both stored and found.
  EXPECT_TRUE(h.svc->Snapshot().Installs[0].Added);
  ASSERT_FALSE(h.svc->RemoveFolder(found));
  EXPECT_FALSE(h.svc->Snapshot().Installs[0].Added);
  EXPECT_THAT(h.svc->installPaths(), ElementsAre(found));
}

TEST(Folders, TheDialogsAnswers) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  // The config is written by hand because this test builds the App itself instead of calling
  // h.Start().
  ASSERT_FALSE(config::Save(h.dirs.ConfigFile(), h.cfg));
  base::Result<std::string> answer = base::Fail(picker::ErrNotChosen);
  Options o = h.options();
  // The lambda holds answer by reference, so each later assignment decides what the next press of
  // the button gets.
  o.PickFolder = [&] { return answer; };
  auto svc = std::move(*App::New(std::move(o)));
  // A cancelled dialog comes back as success.
  EXPECT_FALSE(svc->PickFolder());
  answer = base::Fail(picker::ErrNoDialog);
  EXPECT_EQ(CodeOf(svc->PickFolder(), ""), "no_picker");
  EXPECT_EQ(CodeOf(svc->PickFolder(), ""), "no_picker");
  EXPECT_EQ(h.CountLogs("the folder dialog failed"), 0);
  EXPECT_EQ(h.CountLogs("no folder dialog can be shown"), 1);  // once, not on every press
  answer = base::Fail(base::Error::New("COM failed"));
  EXPECT_EQ(CodeOf(svc->PickFolder(), ""), "no_picker");
  // Unlike a missing dialog, an unexpected failure is not limited to one log line a run.
  EXPECT_EQ(h.CountLogs("the folder dialog failed"), 1);
  answer = a;
  ASSERT_FALSE(svc->PickFolder());
  EXPECT_THAT(svc->installPaths(), ElementsAre(a));
}

TEST(FirstClose, ShowsTheNoticeOncePerUser) {
  Harness h;
  h.Start();
  EXPECT_TRUE(h.svc->FirstClose());
  EXPECT_FALSE(h.svc->FirstClose());
  EXPECT_EQ(testing::ModeOf(h.dirs.Home + "/tray-notice-seen"), testing::kOwnerOnlyFile);
  // A new service stands for a new run: noticeShown_ starts out false again, so the false below
  // can only come from the marker file.
  h.svc.reset();
  h.Start();
  EXPECT_FALSE(h.svc->FirstClose());
}

TEST(AddonOffers, LinesAndOffersPerInstall) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  std::string b = makeInstall(h.root, "b");
  std::string c = makeInstall(h.root, "c");
  h.detected = {a, b, c};
  // A version that is ready hides the installed one, so 1.5.0 is shown and 1.4.0 is not. The data
  // has nothing ready and is not fresh, so it reads as up to date.
  h.fakes.addons->views[a] = {.Addon = {.Present = true, .Version = "1.4.0", .Ready = "1.5.0"},
                              .Data = {.Present = true, .Version = "20261201"}};
  // Fresh picks the "takes effect at your next login" wording. No data view is set, so this
  // install gives one line, and the three installs give 2 + 1 + 1 = 4.
  h.fakes.addons->views[b] = {.Addon = {.Present = true, .Version = "1.4.0", .Fresh = true}};
  h.Start();
  AddonUpdateView v = h.svc->Snapshot().AddonUpdate;
  std::vector<std::string> lines;
  for (const AddonVersionLine& l : v.Lines) lines.push_back(l.Text + "|" + l.Tone);
  EXPECT_THAT(lines,
              ElementsAre("WoW Forever: Addon 1.5.0 ready · installs when the game closes|",
                          "WoW Forever: Data 20261201 · up to date|",
                          "WoW Forever: Addon 1.4.0 installed · takes effect at your next login|",
                          "Addon not found in WoW Forever|muted"));
  // Only c has no scripted view, which counts as not having the addon, so it alone gets an offer.
  ASSERT_EQ(v.Offers.size(), 1u);
  EXPECT_EQ(v.Offers[0].Path, c);
  EXPECT_EQ(v.Offers[0].Label, "Install the addon into WoW Forever");
  EXPECT_TRUE(v.HasAddon);

  // Without a key the offer goes, even though c still lacks the addon.
  h.fakes.addons->keyed = false;
  EXPECT_TRUE(h.svc->Snapshot().AddonUpdate.Offers.empty());
}

// Each row makes the fake updater fail in one way and checks the code the page would get. The
// wrapped 503 shows that added detail does not hide the error underneath.
TEST(InstallAddon, MapsTheUpdatersErrors) {
  Harness h;
  std::string a = makeInstall(h.root, "a");
  h.detected = {a};
  h.Start();
  struct Row {
    base::Error err;
    std::string code;
  } rows[] = {
      {{}, ""},
      {addonupdater::ErrGameRunning, "game_running"},
      {base::Errorf("%w: %w", addonupdater::ErrReleaseUnavailable, base::Error::New("503")),
       "addon_download"},
      {addonupdater::ErrNoRelease, "addon_download"},
      {addonupdater::ErrNoKey, "addon_download"},
      {base::Error::New("swap: access denied"), "addon_install"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    h.fakes.addons->installErr = r.err;
    base::Error err = h.svc->InstallAddon(base::Context(), a);
    EXPECT_EQ(CodeOf(err, ""), r.code);
    if (r.err) {
      // The updater's error stays reachable inside the fault.
      EXPECT_TRUE(err.Is(r.err));
    }
  }
  base::Error unknown = h.svc->InstallAddon(base::Context(), "/elsewhere");
  EXPECT_EQ(unknown.Message(), "bad_request: that is not one of the game folders");
  // The six rows each reached the updater; the unknown folder was refused before it, so the count
  // stays at six.
  EXPECT_EQ(h.fakes.addons->installed.size(), 6u);
}

TEST(ScanAddons, TellsTheNewestVersionOfEachFolder) {
  appfakes::FakeAddonUpdater fake;
  // The first addon is in both installs, so 1.3.0 must win over 1.2.0. The data folder exists
  // without a version and must still be listed.
  fake.tocs = {{"/x/Interface/AddOns/Quorvane", "1.2.0"},
               {"/y/Interface/AddOns/Quorvane", "1.3.0"},
               {"/x/Interface/AddOns/QuorvaneData", ""}};
  appfakes::Fakes f;
  f.addons->tocs = fake.tocs;
  auto up = f.Parts().NewAddonUpdater({});
  auto got = ScanAddons({"/x", "/y"}, *up);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Folder, "Quorvane");
  EXPECT_EQ(got[0].Version, "1.3.0");
  EXPECT_EQ(got[1].Folder, "QuorvaneData");
  EXPECT_EQ(got[1].Version, "");
}

TEST(AddonReport, RetriesEveryStepUntilAcceptedThenOncePerMinute) {
  Harness h;
  h.PairDirectly();
  h.Start();
  // Only the first request is scripted to fail; the next gets the site's normal answer.
  h.site.Script(fakesite::Route::kAddons, {{.Status = 503}});
  h.svc->Step(base::Context(), h.Now());
  EXPECT_EQ(h.site.Requests(fakesite::Route::kAddons).size(), 1u);
  EXPECT_EQ(h.CountLogs("telling the site which addons are installed failed"), 1);
  // One second later the report goes out again, because no report has been accepted under this
  // token.
  h.svc->Step(base::Context(), h.Now().Add(std::chrono::seconds(1)));
  EXPECT_EQ(h.site.Requests(fakesite::Route::kAddons).size(), 2u);
  // This step falls within a minute of the accepted scan, so the count stays at two.
  h.svc->Step(base::Context(), h.Now().Add(std::chrono::seconds(2)));
  EXPECT_EQ(h.site.Requests(fakesite::Route::kAddons).size(), 2u);
  // With no addons installed the empty list is still sent, as nothing had been accepted before it.
  EXPECT_EQ(h.site.AddonsBodies().back(), "{\"addons\":[]}");
}

TEST(TickAddons, RunsOnePassAtATimeInTheBackground) {
  Harness h;
  h.Start();
  std::mutex gate;
  // Locked before the first step, so the pass blocks inside onTick and is still running when the
  // second step comes.
  gate.lock();
  h.fakes.addons->due = true;
  h.fakes.addons->onTick = [&] { std::lock_guard l(gate); };
  h.svc->Step(base::Context(), h.Now());
  // The updater still says it is due, so only the busy flag keeps this step from starting a second
  // pass.
  h.svc->Step(base::Context(), h.Now());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(h.fakes.addons->mu);
    return h.fakes.addons->ticks == 1;
  }));
  // Must come before Close, which waits for the pass and would otherwise never return.
  gate.unlock();
  EXPECT_FALSE(h.svc->Close());  // waits for the pass
  EXPECT_EQ(h.fakes.addons->ticks, 1);
}

}  // namespace
}  // namespace qv::app
