// Install on request and the per-install view.
#include <filesystem>

#include "companion/internal/addonupdater/fixture_test.h"

namespace qv::addonupdater {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

class InstallTest : public AddonFixture {};

// A good release is on the feed, so each refusal comes from the key or the game check. The empty
// server log at the end proves that both come before any request.
TEST_F(InstallTest, RefusalsBeforeTheFeed) {
  std::string a = makeInstall("a", {});
  publish(AddonFamily, "1.4.0");
  auto unkeyed = make("");
  EXPECT_FALSE(unkeyed->Keyed());
  EXPECT_EQ(unkeyed->Install(ctx, a), ErrNoKey);
  procs.Set({{"Wow.exe", a + "/Wow.exe"}});
  EXPECT_EQ(make()->Install(ctx, a), ErrGameRunning);
  // An unreadable process list gives the same refusal as a running game.
  procs.Fail(base::Error::New("no list"));
  EXPECT_EQ(make()->Install(ctx, a), ErrGameRunning);
  EXPECT_TRUE(server.Log().empty());
}

TEST_F(InstallTest, FeedFailuresAndMissingReleases) {
  std::string a = makeInstall("a", {});
  publish(AddonFamily, "1.4.0");
  // The addon release is fine, but Install asks for both families before it unpacks anything, so
  // an error on the data manifest ends the whole request.
  server.Status("/dl/data/latest.json", 502);
  base::Error err = make()->Install(ctx, a);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrReleaseUnavailable));
  EXPECT_EQ(err.Message(),
            "addonupdater: the release could not be downloaded or verified: the release feed "
            "answered 502 for the data manifest");

  server.Remove("/dl/data/latest.json");
  publish(DataFamily, "2026-12-01");
  // Now only the data family has a release. Install tests the first candidate, the addon, and
  // refuses without one.
  server.Remove("/dl/addon/latest.json");
  EXPECT_EQ(make()->Install(ctx, a), ErrNoRelease);
  // A manifest that parses but offers no assets is treated as no release, not as a feed error.
  server.Put("/dl/addon/latest.json",
             R"({"schema":1,"family":"addon","tag_name":"v1.4.0","assets":[]})");
  EXPECT_EQ(make()->Install(ctx, a), ErrNoRelease);
  EXPECT_EQ(versionIn(a, "QuorvaneData"), "<none>") << "nothing is installed";
}

TEST_F(InstallTest, AnInstallWithoutTheAddonReceivesBothFamilies) {
  std::string a = makeInstall("a", {});
  std::string b = makeInstall("b", {{"Quorvane", "1.9.0"}, {"QuorvaneInbox", "1.9.0"}});
  publish(AddonFamily, "1.4.0");
  publish(DataFamily, "2026-12-01");
  auto up = make();
  // An empty base::Error means success, hence ASSERT_FALSE.
  ASSERT_FALSE(up->Install(ctx, a));
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.4.0");
  EXPECT_EQ(versionIn(a, "QuorvaneInbox"), "1.4.0");
  EXPECT_EQ(versionIn(a, "QuorvaneData"), "2026-12-01");
  EXPECT_EQ(count("installed the addon 1.4.0 in " + inJson(a)), 1);
  // b still lacks the data family, so that release stays staged; the addon
  // release is needed nowhere (b holds a newer one) and is cleared.
  EXPECT_FALSE(staged(AddonFamily));
  EXPECT_TRUE(staged(DataFamily));

  // The clock stands still, so the record's time equals `since`; Fresh needs `since` to be no
  // later than the record, and equal times pass. One minute more, as below, ends it.
  InstallView v = up->View(a, now);
  EXPECT_TRUE(v.Addon.Present);
  EXPECT_EQ(v.Addon.Version, "1.4.0");
  EXPECT_TRUE(v.Addon.Fresh);
  EXPECT_FALSE(up->View(a, now.Add(minutes(1))).Addon.Fresh) << "the game ran since";

  // An install on request replaces a newer version with the feed's.
  ASSERT_FALSE(up->Install(ctx, b));
  EXPECT_EQ(versionIn(b, "Quorvane"), "1.4.0");
  // Both installs now hold this data version, so no install needs the staged zip and Install
  // clears it.
  EXPECT_FALSE(staged(DataFamily));
}

TEST_F(InstallTest, OnlyTheAddonFamilysFailureFails) {
  std::string a = makeInstall("a", {});
  publish(AddonFamily, "1.4.0");
  // The .toc inside the zip disagrees with the tag, which makes the data family fail. Install only
  // logs that and still succeeds, because the addon went in.
  publish(DataFamily, "2026-12-01", /*tocVersion=*/"2026-11-30");
  auto up = make();
  ASSERT_FALSE(up->Install(ctx, a));
  EXPECT_EQ(versionIn(a, "Quorvane"), "1.4.0");
  EXPECT_EQ(
      count(R"("msg":"the data could not be installed","component":"addonupdater","install":")"),
      1);

  testing::Signer other;
  // The signature comes from a key other than the one the updater is given, so the addon fails at
  // verification. Install returns at once, and the data warning count below stays at 1.
  std::string sig = other.Sign(zipOf(AddonFamily, "1.5.0"));
  publish(AddonFamily, "1.5.0", "", &sig);
  base::Error err = up->Install(ctx, a);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrReleaseUnavailable));
  EXPECT_TRUE(err.Message().starts_with(
      "addonupdater: the release could not be downloaded or verified: addon-v1.5.0: the "
      "signature does not verify: the key ids differ ("))
      << err.Message();
  EXPECT_EQ(count("the data could not be installed"), 1) << "data is not tried";
}

TEST_F(InstallTest, ALinkedFolderIsStillRefused) {
  std::string a = makeInstall("a", {});
  testing::WriteFile(dir / "dev/Quorvane/Quorvane.toc", "## Version: dev\n");
  // The addon folder is a link to a folder outside the install. Install on request must refuse it
  // too, and the unchanged .toc shows that nothing was written through the link.
  testing::FolderLink(dir / "dev/Quorvane", a + "/Interface/AddOns/Quorvane");
  publish(AddonFamily, "1.4.0");
  base::Error err = make()->Install(ctx, a);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(errLinkedFolder));
  EXPECT_EQ(testing::ReadFileOr(dir / "dev/Quorvane/Quorvane.toc"), "## Version: dev\n");
}

TEST_F(InstallTest, ViewOfStagedReleases) {
  std::string plain = makeInstall("plain", {});
  std::string noData = makeInstall("nodata", {{"Quorvane", "1.3.0"}, {"QuorvaneInbox", "1.3.0"}});
  // Writes a version line with an empty value, so the .toc is found but its version is empty.
  std::string noVersion = makeInstall("noversion", {{"Quorvane", ""}});
  // A client with an empty path counts as running from every install, so Tick stages the releases
  // but swaps nothing in.
  procs.Set({{"Wow.exe", ""}});  // everything waits
  publish(AddonFamily, "1.4.0");
  publish(DataFamily, "2026-12-01");
  auto up = make();
  up->Tick(ctx, now);
  ASSERT_TRUE(staged(AddonFamily));
  ASSERT_TRUE(staged(DataFamily));

  // Without the addon this install is offered neither release, although both are staged.
  InstallView p = up->View(plain, now);
  EXPECT_FALSE(p.Addon.Present);
  EXPECT_EQ(p.Addon.Ready, "");
  EXPECT_EQ(p.Data.Ready, "");

  InstallView n = up->View(noData, now);
  EXPECT_TRUE(n.Addon.Present);
  EXPECT_EQ(n.Addon.Version, "1.3.0");
  EXPECT_EQ(n.Addon.Ready, "1.4.0");
  EXPECT_FALSE(n.Data.Present);
  // Data that is not there yet is still offered as ready, because this install has the addon.
  EXPECT_EQ(n.Data.Ready, "2026-12-01");
  EXPECT_FALSE(n.Addon.Fresh) << "no record";

  InstallView v = up->View(noVersion, now);
  EXPECT_TRUE(v.Addon.Present);
  EXPECT_EQ(v.Addon.Version, "");
  // An empty installed version loses to any release, so the staged one is offered.
  EXPECT_EQ(v.Addon.Ready, "1.4.0");
}

}  // namespace
}  // namespace qv::addonupdater
