// The timed passes of the addon updater against a loopback feed.
#include <filesystem>

#include "companion/internal/addonupdater/fixture_test.h"
#include "testing/needs/needs.h"

namespace qv::addonupdater {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

class TimedPassTest : public AddonFixture {};

// Goes through the conditions of Due one by one: no key, switched off, never polled, then just
// before and at the ApplyEvery minute.
TEST_F(TimedPassTest, DueFollowsTheKeyTheSwitchAndBothIntervals) {
  EXPECT_FALSE(make("")->Due(now));
  enabled = false;
  EXPECT_FALSE(make()->Due(now));
  enabled = true;
  auto up = make();
  EXPECT_TRUE(up->Due(now));
  tick(*up);  // a check pass: 404s everywhere
  // 59 seconds is short of the one-minute ApplyEvery, and a minute reaches it: the limit itself
  // counts as due.
  EXPECT_FALSE(up->Due(now.Add(seconds(59))));
  EXPECT_TRUE(up->Due(now.Add(minutes(1))));
  // An apply pass with nothing staged reads no feed.
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(server.Requests("/dl/addon/latest.json"), 1);
  // The apply pass did not move the time of the last check, so this tick comes six hours and one
  // minute after it and reads the feed again.
  now = now.Add(hours(6));
  tick(*up);
  EXPECT_EQ(server.Requests("/dl/addon/latest.json"), 2);
}

// Three installs cover the cases of eligible and needs: an older addon, no addon, and an addon
// whose version cannot be read.
TEST_F(TimedPassTest, ACheckPassInstallsIntoInstallsThatHoldTheAddon) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  std::string b = makeInstall("b", {});
  // The .toc is found, which makes the install eligible, and its missing version counts as older
  // than 1.4.0.
  std::string c = makeInstall("c", {{"Quorvane", ""}});  // a .toc without a version line
  publish(AddonFamily, "1.4.0");
  publish(DataFamily, "2026-12-01");
  auto up = make();
  tick(*up);
  for (const std::string& install : {a, c}) {
    SCOPED_TRACE(install);
    EXPECT_EQ(versionIn(install, "Quorvane"), "1.4.0");
    EXPECT_EQ(versionIn(install, "QuorvaneInbox"), "1.4.0");
    // No install held the data folder before; its absence alone makes it needed.
    EXPECT_EQ(versionIn(install, "QuorvaneData"), "2026-12-01");
  }
  // Without the main addon the install is not eligible for either family, so not even the data
  // arrives.
  EXPECT_EQ(versionIn(b, "Quorvane"), "<none>");
  EXPECT_EQ(versionIn(b, "QuorvaneData"), "<none>");
  // The log text is JSON, so the path is looked for in its escaped form.
  EXPECT_EQ(count("installed the addon 1.4.0 in " + inJson(a)), 1);
  EXPECT_FALSE(staged(AddonFamily)) << "no install needs it any more";
  EXPECT_EQ(server.Requests(zipPath(AddonFamily, "1.4.0")), 1) << "one download serves both";

  std::string records = testing::ReadFileOr(dir / "update/addons/installed.json");
  // The time in the record is the fixture's clock at the first tick; the text stops at the data
  // entry, which is not compared.
  EXPECT_NE(records.find(
                "{\"" + inJson(a) +
                "\":{\"addon\":{\"version\":\"1.4.0\",\"at\":\"2026-12-19T10:00:00Z\"},\"data\":"),
            std::string::npos)
      << records;
  EXPECT_EQ(testing::ModeOf(dir / "update/addons/installed.json"), testing::kOwnerOnlyFile);
  EXPECT_EQ(testing::ModeOf(dir / "update/addons"), testing::kOwnerOnlyDir);

  // A new updater reads the records back, and the feed's release is now
  // needed nowhere.
  now = now.Add(hours(6));
  auto again = make();
  tick(*again);
  EXPECT_EQ(count("the addon is up to date everywhere"), 1);
  // The install happened six hours before the present clock. Seen from that moment it is fresh,
  // and an hour later it no longer is, which also proves that the record was loaded from disk.
  EXPECT_TRUE(again->View(a, now.Add(-hours(6))).Addon.Fresh);
  EXPECT_FALSE(again->View(a, now.Add(-hours(5))).Addon.Fresh);
}

// The check pass stages 1.4.0 but skips the swap, and the apply pass a minute later skips it too.
// The waiting note must appear once over both passes.
TEST_F(TimedPassTest, WhileTheGameRunsTheReleaseWaits) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  procs.Set({{"Wow.exe", a + "/Wow.exe"}});
  publish(AddonFamily, "1.4.0");
  auto up = make();
  tick(*up);
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.3.0");
  EXPECT_TRUE(staged(AddonFamily));
  EXPECT_EQ(count("an addon update is waiting for the game to close"), 1);

  procs.Set({});
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.4.0");
  EXPECT_FALSE(staged(AddonFamily));
  EXPECT_EQ(server.Requests(zipPath(AddonFamily, "1.4.0")), 1) << "the staged zip is reused";
}

// One check pass and two apply passes all meet the failing process list: none may install, and the
// warning comes from the first alone.
TEST_F(TimedPassTest, AnUnlistableProcessListCountsAsRunningAndWarnsOnce) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  procs.Fail(base::Error::New("snapshot refused"));
  publish(AddonFamily, "1.4.0");
  auto up = make();
  for (int i = 0; i < 3; ++i) {
    tick(*up);
    now = now.Add(minutes(1));
  }
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.3.0");
  EXPECT_EQ(count("could not list the running programs, so the game is assumed to be running"), 1);
}

// Install a has a link where the inbox folder belongs, so replace refuses it, while b is a plain
// install and must still be updated in the same pass.
TEST_F(TimedPassTest, AFailedSwapBacksOffThatInstallForAnHour) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}});
  std::string b = makeInstall("b", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  testing::WriteFile(dir / "dev/QuorvaneInbox/QuorvaneInbox.toc", "## Version: dev\n");
  // The link is on the inbox folder, not on the main one. eligible looks at the main folder only,
  // so a still counts as needing the release and the refusal comes from the swap.
  testing::FolderLink(dir / "dev/QuorvaneInbox", a + "/Interface/AddOns/QuorvaneInbox");
  publish(AddonFamily, "1.4.0");
  auto up = make();
  tick(*up);
  EXPECT_EQ(versionIn(b, "Quorvane"), "1.4.0") << "other installs are not held back";
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.3.0");
  const std::string note = "an addon folder is a link or a source checkout, so it was not updated";
  EXPECT_EQ(count(note), 1);
  EXPECT_TRUE(staged(AddonFamily));
  // Both updaters read the same staged files, but the back-off lives in memory, so only the one
  // that failed hides the release.
  EXPECT_EQ(make()->View(a, now).Addon.Ready, "1.4.0") << "a fresh updater has no back-off";
  EXPECT_EQ(up->View(a, now).Addon.Ready, "");

  // The back-off was set at the first tick. At 59 minutes the install is still skipped; at 60 it
  // is tried again, fails again and writes the second note. Six hours have not passed, so these
  // are apply passes.
  now = now.Add(minutes(59));
  tick(*up);
  EXPECT_EQ(count(note), 1);
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(count(note), 2);
}

// The error names the .toc, which is compared after the signature, so the signature itself was
// accepted and the content check did the refusing.
TEST_F(TimedPassTest, AReleaseWhoseContentLiesIsRejectedForTheProcess) {
  makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  publish(AddonFamily, "1.5.0", /*tocVersion=*/"1.4.9");
  auto up = make();
  tick(*up);
  EXPECT_EQ(count("the addon release addon-v1.5.0 was not taken"), 1);
  EXPECT_NE(
      sink->Text().find("addon-v1.5.0: the zip's Quorvane.toc says version \\\"1.4.9\\\", not "
                        "the \\\"1.5.0\\\" its tag names"),
      std::string::npos)
      << sink->Text();
  now = now.Add(hours(6));
  tick(*up);
  // The second check sees the same tag in the feed and skips it as rejected, so the zip is not
  // requested again.
  EXPECT_EQ(server.Requests(zipPath(AddonFamily, "1.5.0")), 1);
  EXPECT_FALSE(staged(AddonFamily));
}

TEST_F(TimedPassTest, ABadSignatureIsRejected) {
  makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  // A second signer has its own key pair, so its signature is well formed but does not belong to
  // the key the updater was given.
  testing::Signer other;
  std::string sig = other.Sign(zipOf(AddonFamily, "1.4.0"));
  publish(AddonFamily, "1.4.0", "", &sig);
  auto up = make();
  tick(*up);
  EXPECT_NE(
      sink->Text().find(
          R"("msg":"the addon release addon-v1.4.0 was not taken","component":"addonupdater","err":"addon-v1.4.0: the signature does not verify: the key ids differ)"),
      std::string::npos)
      << sink->Text();
  EXPECT_FALSE(staged(AddonFamily));
}

// 1.4.0 is staged while the game runs. The apply pass reads the feed again before it installs,
// finds 1.5.0 and must go straight there without 1.4.0 in between.
TEST_F(TimedPassTest, ANewerReleaseBetweenCheckAndApplyIsInstalled) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  procs.Set({{"Wow.exe", a + "/Wow.exe"}});
  publish(AddonFamily, "1.4.0");
  auto up = make();
  tick(*up);
  publish(AddonFamily, "1.5.0");
  procs.Set({});
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.5.0");
  EXPECT_EQ(count("a newer addon release, 1.5.0, replaces the staged 1.4.0"), 1);
}

TEST_F(TimedPassTest, AStagedZipThatWentMissingIsDropped) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  procs.Set({{"Wow.exe", ""}});
  publish(AddonFamily, "1.4.0");
  auto up = make();
  tick(*up);
  // The .json stays, so the release still counts as staged; the loss is noticed when verifiedZip
  // looks for the signature, which clears the other files.
  fs::remove(dir / "update/addons/addon.zip.minisig");
  procs.Set({});
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(count("the waiting addon release was dropped"), 1);
  EXPECT_FALSE(staged(AddonFamily));
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.3.0");
}

// With a cancelled context the install loop ends before its first swap. The install still needs
// the release, so the staged files are kept.
TEST_F(TimedPassTest, ACancelledPassInstallsNothing) {
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  procs.Set({{"Wow.exe", ""}});
  publish(AddonFamily, "1.4.0");
  auto up = make();
  tick(*up);
  procs.Set({});
  auto [cancelled, cancel] = base::Context::WithCancel(ctx);
  cancel();
  now = now.Add(minutes(1));
  up->Tick(cancelled, now);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.3.0");
  EXPECT_TRUE(staged(AddonFamily));
  // The cancelled pass moved the apply time as well, so another minute has to go by before the
  // next pass, which then installs from the staged files.
  now = now.Add(minutes(1));
  tick(*up);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.4.0");
}

// The families are asked in order, the addon first, and its error ends the whole call; the data
// manifest must not be requested at all.
TEST_F(TimedPassTest, AFailingAddonManifestEndsTheCheckBeforeData) {
  makeInstall("a", {{"Quorvane", "1.3.0"}});
  server.Status("/dl/addon/latest.json", 500);
  publish(DataFamily, "2026-12-01");
  auto up = make();
  tick(*up);
  EXPECT_EQ(count("the addon update check failed"), 1);
  EXPECT_EQ(server.Requests("/dl/data/latest.json"), 0);
}

TEST_F(TimedPassTest, ReleasesSignedByTheMinisignProgramInstall) {
  if (!testing::Minisign::Available()) return needs::Missing("no /usr/bin/minisign");
  testing::Minisign prog;
  std::string a = makeInstall("a", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  std::string sig = prog.Sign(zipOf(AddonFamily, "1.4.0"));
  publish(AddonFamily, "1.4.0", "", &sig);
  // The updater has to be given the program's own public key, since the release is not signed with
  // the fixture's.
  auto up = make(prog.PublicKey());
  tick(*up);
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.4.0") << sink->Text();
}

}  // namespace
}  // namespace qv::addonupdater
