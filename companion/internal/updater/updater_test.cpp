// The self-updater: version order, the platform's assets, staging and the
// 6-hour check.
#include "companion/internal/updater/updater.h"

#include <gtest/gtest.h>

#include "companion/internal/updater/executable.h"
#include "testing/releasefix/releasefix.h"
#include "testing/testkit/testkit.h"

namespace qv::updater {
namespace {

// Missing parts count as zero, so "1.2" equals "1.2.0", and parts compare as numbers, so 1.10 is
// above 1.9. The rows also pin odd tags: "-rc1" does not rise above its plain version while
// "-beta.1" does, and a number too large for 64 bits is not newer than 1.
TEST(NewerTest, Table) {
  struct row {
    const char* tag;
    const char* running;
    bool newer;
  } rows[] = {
      {"companion-v0.2.67", "0.2.66", true},
      {"companion-v0.2.66", "0.2.66", false},
      {"companion-v1.2", "1.2.0", false},
      {"companion-v1.10", "1.9", true},
      {"companion-v1.2.0-rc1", "1.2.0", false},
      {"companion-v1.2.0-beta.1", "1.2.0", true},
      {"companion-v1.x", "1.0", false},
      {"companion-vv2.0", "1.9", true},
      {"0.3.0", "0.2.66", true},
      {"companion-v0.2.65", "0.2.66", false},
      {"companion-v+1.0", "0.9", true},
      {"companion-v99999999999999999999", "1", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(Newer(r.tag, r.running), r.newer);
  }
}

// The macOS name stays the same whatever machine is passed. PendingPath joins with the host's own
// separator, hence the two expectations.
TEST(AssetNameTest, Table) {
  EXPECT_EQ(AssetName("windows", "amd64"), "quorvane-companion_windows_amd64.exe");
  EXPECT_EQ(AssetName("linux", "arm64"), "quorvane-companion_linux_arm64");
  EXPECT_EQ(AssetName("darwin", "arm64"), "quorvane-companion_darwin_universal.app.zip");
#ifdef _WIN32
  EXPECT_EQ(PendingPath("C:\\u"), "C:\\u\\pending");
#else
  EXPECT_EQ(PendingPath("/u"), "/u/pending");
#endif
}

// Must equal AssetName("windows", "amd64"), the platform the fixture asks for. If the two drift
// apart, Latest finds no matching asset and every published build looks like no release.
const std::string kExe = "quorvane-companion_windows_amd64.exe";

// The platform is pinned to Windows on amd64, so these tests choose the same asset and expect the
// same messages on every host. Each test gets its own feed server, folder, signing key and log
// sink.
class UpdaterTest : public ::testing::Test {
 protected:
  // The "/dl" base must match the one used by publish() and manifest(). An empty `key` is not kept
  // as such: New replaces it with the built-in key, if the build has one.
  Updater make(std::string key) {
    return New({.Dir = dir / "update",
                .FeedBase = server.URL() + "/dl",
                .Log = logging::Logger(sink),
                .Version = "0.2.66",
                .PublicKey = std::move(key),
                .OS = "windows",
                .Arch = "amd64"});
  }
  // Publishes a Windows build told apart by `name`.
  void publish(const std::string& tag, const std::string& name, bool withSig = true,
               bool sigUrl = true) {
    // The signature is made over this very body, so a published release passes Verify whenever the
    // updater holds this signer's key.
    std::string body = testing::Program("windows", "amd64", name);
    std::vector<testing::FeedServer::Asset> assets = {{.Name = kExe, .Body = body}};
    // The two switches fail at different stages. Without `withSig` the signature is not listed and
    // Latest already returns a zero Release; without `sigUrl` it is listed but has no URL, so
    // Latest accepts the release and Stage refuses it.
    if (withSig)
      assets.push_back({.Name = kExe + ".minisig", .Body = signer.Sign(body), .ListURL = sigUrl});
    server.Release("/dl", "companion", tag, assets);
  }
  std::string manifest() { return "/dl/companion/latest.json"; }

  testing::FeedServer server;
  testing::TempDir dir;
  testing::Signer signer;
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  base::Context ctx;
  // Poll takes the time as an argument, so tests step from this fixed moment and never wait.
  base::Time t0 = base::Time::FromCivil(2026, 12, 19, 10, 0, 0, 0);
};

// Runs the whole path from feed to folder, including the creation of the missing update folder
// with its owner-only mode.
TEST_F(UpdaterTest, PollStagesANewerReleaseWithItsModes) {
  publish("companion-v0.2.67", "new build");
  Updater up = make(signer.PublicKey());
  auto staged = up.Poll(ctx, t0);
  ASSERT_TRUE(staged) << staged.error().Message();
  EXPECT_TRUE(*staged);
  EXPECT_EQ(testing::ReadFileOr(dir / "update/pending"),
            testing::Program("windows", "amd64", "new build"));
  EXPECT_EQ(testing::ModeOf(dir / "update"), testing::kOwnerOnlyDir);
  EXPECT_EQ(testing::ModeOf(dir / "update/pending"), testing::kExecutableFile);
  EXPECT_EQ(testing::ModeOf(dir / "update/pending.minisig"), testing::kOwnerOnlyFile);
  // "component" comes before the record's own fields because New binds it to the logger. The byte
  // count is the length of the generated program, so changing the build's text or the generator
  // changes it.
  EXPECT_NE(
      sink->Text().find(
          R"("msg":"staged an update","component":"updater","tag":"companion-v0.2.67","bytes":161)"),
      std::string::npos)
      << sink->Text();
}

// The request count shows whether Poll really asked, since a skipped call and a check that finds
// nothing newer both return false. At 5 h 59 min the count stays at 1; at exactly 6 h it becomes
// 2.
TEST_F(UpdaterTest, PollChecksOncePerSixHours) {
  publish("companion-v0.2.66", "same build");
  Updater up = make(signer.PublicKey());
  ASSERT_TRUE(up.Poll(ctx, t0));
  ASSERT_TRUE(up.Poll(ctx, t0.Add(std::chrono::hours(5) + std::chrono::minutes(59))));
  EXPECT_EQ(server.Requests(manifest()), 1);
  ASSERT_TRUE(up.Poll(ctx, t0.Add(std::chrono::hours(6))));
  EXPECT_EQ(server.Requests(manifest()), 2);
  EXPECT_NE(sink->Text().find("the update check found nothing newer: newest companion release "
                              "0.2.66 is not newer than 0.2.66"),
            std::string::npos);
}

// Poll notes the time before it asks, so the 503 uses up the interval. The call an hour later
// succeeds with false and sends no request.
TEST_F(UpdaterTest, AFailedCheckAlsoWaitsSixHours) {
  server.Status(manifest(), 503);
  Updater up = make(signer.PublicKey());
  auto first = up.Poll(ctx, t0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "the release feed answered 503 for the companion manifest");
  EXPECT_TRUE(up.Poll(ctx, t0.Add(std::chrono::hours(1))));
  EXPECT_EQ(server.Requests(manifest()), 1);
}

// Three causes lead to the same zero Release: no manifest at all, a file without its signature,
// and a tag of another family. After the first step Latest is called directly, because Poll would
// stay silent for six hours.
TEST_F(UpdaterTest, NoReleaseForThisPlatform) {
  Updater up = make(signer.PublicKey());
  EXPECT_FALSE(*up.Poll(ctx, t0));  // 404
  EXPECT_NE(
      sink->Text().find(
          R"("msg":"the update check found no companion release for this platform","component":"updater","running":"0.2.66")"),
      std::string::npos)
      << sink->Text();
  publish("companion-v0.2.67", "new build", /*withSig=*/false);
  EXPECT_EQ(up.Latest(ctx)->TagName, "");
  // The manifest is still served as the companion's and only the tag differs, so this reaches the
  // prefix test in Latest.
  publish("addon-v0.2.67", "new build");
  EXPECT_EQ(up.Latest(ctx)->TagName, "");
}

// The release on offer is newer and signed, so only the missing key can hold Poll back. The empty
// server log proves that it stopped before any request.
TEST_F(UpdaterTest, WithoutAKeyNothingIsAsked) {
  publish("companion-v0.2.67", "new build");
  Updater up = make("");
  // New fills an empty key from the build's setting, so in a build that has one this case cannot
  // be set up.
  if (!up.options().PublicKey.empty()) GTEST_SKIP() << "this build has a key setting";
  EXPECT_FALSE(*up.Poll(ctx, t0));
  EXPECT_TRUE(server.Log().empty());
  // The release lists no assets, so getting ErrNoPublicKey also shows that the key is tested
  // before the asset lookup.
  Release rel;
  rel.TagName = "companion-v0.2.67";
  auto staged = up.Stage(ctx, rel);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().Is(ErrNoPublicKey));
}

// The old pair is planted first, and two failures follow: a signature without a URL, refused
// before any download, and a signature by another key, refused after both. Neither may change the
// files.
TEST_F(UpdaterTest, StageFailuresLeaveThePreviousPair) {
  testing::WriteFile(dir / "update/pending", "old build");
  testing::WriteFile(dir / "update/pending.minisig", "old sig");
  Updater up = make(signer.PublicKey());

  publish("companion-v0.2.67", "new build", true, /*sigUrl=*/false);
  auto rel = up.Latest(ctx);
  ASSERT_TRUE(rel);
  auto noSig = up.Stage(ctx, *rel);
  ASSERT_FALSE(noSig);
  EXPECT_EQ(noSig.error().Message(),
            "release companion-v0.2.67 carries no " + kExe + " with a signature");

  // The body "evil" is no program either, yet the signature error is the one expected, because
  // Verify runs before CheckExecutable.
  testing::Signer other;
  server.Release(
      "/dl", "companion", "companion-v0.2.68",
      {{.Name = kExe, .Body = "evil"}, {.Name = kExe + ".minisig", .Body = other.Sign("evil")}});
  rel = up.Latest(ctx);
  auto bad = up.Stage(ctx, *rel);
  ASSERT_FALSE(bad);
  // The first 52 characters end inside "verify", so the comparison holds whether or not the
  // verifier adds a reason after it.
  EXPECT_EQ(bad.error().Message().substr(0, 52),
            "release companion-v0.2.68: the signature does not ve");
  EXPECT_EQ(testing::ReadFileOr(dir / "update/pending"), "old build");
  EXPECT_EQ(testing::ReadFileOr(dir / "update/pending.minisig"), "old sig");
}

// A signed file that is no program of this platform is never staged: the
// next launch cannot swap in a build that does not start.
TEST_F(UpdaterTest, AnotherPlatformsProgramIsNotStaged) {
  testing::WriteFile(dir / "update/pending", "old build");
  Updater up = make(signer.PublicKey());
  struct row {
    const char* what;
    std::string body;
    std::string want;
  } rows[] = {
      {"a Linux program", testing::Program("linux", "amd64", "x"),
       "a Linux program for amd64, not a Windows program for amd64"},
      {"another machine", testing::Program("windows", "arm64", "x"),
       "a Windows program for arm64, not a Windows program for amd64"},
      {"no program", "#!/bin/sh\n", "no program, not a Windows program for amd64"},
  };
  // Each body is signed with the right key, so Verify passes and the refusal can only come from
  // CheckExecutable. Latest is asked again for each row because the release was replaced under the
  // same tag.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    server.Release(
        "/dl", "companion", "companion-v0.2.67",
        {{.Name = kExe, .Body = r.body}, {.Name = kExe + ".minisig", .Body = signer.Sign(r.body)}});
    auto rel = up.Latest(ctx);
    ASSERT_TRUE(rel);
    auto staged = up.Stage(ctx, *rel);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().Message(), "release companion-v0.2.67: " + kExe + " is " + r.want);
    EXPECT_EQ(testing::ReadFileOr(dir / "update/pending"), "old build");
  }
}

// Left to itself the updater asks for the running platform's file, so a
// Linux build never takes the feed's Windows executable.
TEST_F(UpdaterTest, TheDefaultPlatformIsTheRunningOne) {
  // OS and Arch are left empty so that New fills them from the host. Latest never looks at the
  // public key, so none is needed here.
  Updater up = New({.Dir = dir / "update", .FeedBase = server.URL() + "/dl"});
  EXPECT_EQ(up.options().OS, HostOS());
  EXPECT_EQ(up.options().Arch, HostArch());
  publish("companion-v0.2.67", "new build");
  auto rel = up.Latest(ctx);
  ASSERT_TRUE(rel) << rel.error().Message();
  // Only the Windows amd64 file is published, so the release must be found on such a host and be
  // empty on any other.
  EXPECT_EQ(rel->TagName.empty(), HostOS() != "windows" || HostArch() != "amd64");
}

// Besides matching and mismatched platforms, the table covers damaged input. The bytes may be
// empty or cut short, and the answer must then be a refusal in words, not a read past the end.
TEST(CheckExecutableTest, Table) {
  std::string pe = testing::Program("windows", "amd64", "body");
  std::string dll = pe;
  // The PE header of this test program starts at 0x80. Its 4-byte signature is followed by the
  // COFF header, whose 16-bit flags field lies at offset 18, so bytes 22 and 23 hold the flags.
  // They are little-endian: 0x20 in byte 23 is 0x2000. The cut to 0x90 bytes in a later row leaves
  // only 16 bytes of this header, too few to reach the flags.
  dll[0x80 + 23] = 0x20;  // the DLL flag
  struct row {
    const char* what;
    std::string bytes;
    const char* os;
    const char* arch;
    std::string want;  // empty: a program of that platform
  } rows[] = {
      {"Windows program", pe, "windows", "amd64", ""},
      {"Linux program", testing::Program("linux", "amd64"), "linux", "amd64", ""},
      {"arm64 ELF", testing::Program("linux", "arm64"), "linux", "arm64", ""},
      {"PE on Linux", pe, "linux", "amd64",
       "a Windows program for amd64, not a Linux program for amd64"},
      {"ELF on Windows", testing::Program("linux", "amd64"), "windows", "amd64",
       "a Linux program for amd64, not a Windows program for amd64"},
      {"a DLL", dll, "windows", "amd64", "a Windows library, not a Windows program for amd64"},
      {"MZ alone", std::string("MZ") + std::string(100, '\0'), "windows", "amd64",
       "a DOS program, not a Windows program for amd64"},
      {"header offset past the end", pe.substr(0, 0x90), "windows", "amd64",
       "a DOS program, not a Windows program for amd64"},
      {"empty", "", "windows", "amd64", "no program, not a Windows program for amd64"},
      {"a macOS bundle is not checked here", "PK\x03\x04", "darwin", "universal", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    base::Error err = CheckExecutable(r.bytes, r.os, r.arch);
    // No error is written as an empty text, so accepted and refused rows share one comparison.
    EXPECT_EQ(err ? err.Message() : "", r.want);
  }
}

}  // namespace
}  // namespace qv::updater
