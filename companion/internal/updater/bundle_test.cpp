// Zipped application bundles: unpacking with its refusals, and the swap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "companion/internal/updater/apply.h"
#include "companion/platform/fileid/ops.h"
#include "testing/releasefix/releasefix.h"
#include "testing/testkit/testkit.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;

// Why this system makes no symbolic link, found by making one; "" when it
// makes them. Wine 8 makes none: CreateSymbolicLinkW answers success and
// makes nothing (and Windows needs a privilege or developer mode).
const std::string& whyNoLinks() {
  // The probe runs once, on the first call, and its answer lives for the whole process, so each
  // test can ask freely and the returned reference stays valid.
  static const std::string why = [] {
    testing::TempDir dir;
    // The target does not exist, and need not: a symbolic link may dangle, so an error here speaks
    // of link making alone.
    base::Error err = platform::MakeLink("target", dir / "probe");
    return err ? "no symbolic links here (Wine 8's CreateSymbolicLinkW succeeds and makes "
                 "nothing): " +
                     err.Message()
               : std::string();
  }();
  return why;
}

// A bundle with an inside link where the system makes links.
testing::ZipBuilder goodBundle() {
  // Both the unpack test and the swap tests use this bundle, so it must stay acceptable to
  // UnpackBundle on every host.
  testing::ZipBuilder z;
  z.Folder("Quorvane.app/")
      .File("Quorvane.app/Contents/MacOS/quorvane-companion", "new build", 0755)
      .File("Quorvane.app/Contents/Info.plist", "<plist/>");
  // The link text counts from the link's own folder: "MacOS" in Quorvane.app/Contents resolves to
  // Quorvane.app/Contents/MacOS, which is inside. Leaving the link out where none can be made lets
  // the swap tests still run there.
  if (whyNoLinks().empty()) z.Link("Quorvane.app/Contents/Current", "MacOS");
  // UnpackBundle skips this entry before its one-bundle check. Without that skip the top folder
  // "__MACOSX", which does not end in ".app", would have the whole zip refused.
  z.File("__MACOSX/._Quorvane.app", "resource fork");
  return z;
}

TEST(UnpackBundleTest, UnpacksFilesFoldersAndInsideLinks) {
  // Without links goodBundle leaves out Contents/Current, and the LinkStat below would fail.
  if (!whyNoLinks().empty()) GTEST_SKIP() << whyNoLinks();
  testing::TempDir dir;
  auto app = UnpackBundle(goodBundle().Bytes(), dir / "new");
  ASSERT_TRUE(app) << app.error().Message();
  // The result is the bundle's own folder, the destination joined with the common top name, and
  // not the destination itself.
  EXPECT_EQ(*app, dir / "new/Quorvane.app");
  EXPECT_EQ(testing::ReadFileOr(*app + "/Contents/MacOS/quorvane-companion"), "new build");
  // UnpackBundle creates the file with e.Perm | 0600, which leaves 0755 as it is, so the execute
  // bits are asked for at creation.
  EXPECT_EQ(testing::ModeOf(*app + "/Contents/MacOS/quorvane-companion"), testing::kExecutableFile);
  auto link = platform::LinkStat(*app + "/Contents/Current");
  ASSERT_TRUE(link) << link.error().Message();
  EXPECT_TRUE(link->IsLink);
#ifndef _WIN32
  // The link keeps the text stored in the zip. The cleaned path that UnpackBundle works out serves
  // only for the check.
  EXPECT_EQ(fs::read_symlink(*app + "/Contents/Current"), "MacOS");
#endif
  EXPECT_FALSE(fs::exists(dir / "new/__MACOSX"));
}

// Each row fails at a different check or for a different reason, and the exact message tells which
// one fired. The checks run in order for each entry: one bundle, declared size, local name, then
// the entry's kind.
TEST(UnpackBundleTest, Refusals) {
  struct row {
    const char* what;
    testing::ZipBuilder zip;
    std::string want;
  };
  std::vector<row> rows;
  auto add = [&](const char* what, testing::ZipBuilder z, std::string want) {
    rows.push_back({what, std::move(z), std::move(want)});
  };
  // A.app sets the common top name and is unpacked; the refusal comes only at the second entry,
  // whose top is B.app.
  add("two bundles", testing::ZipBuilder().File("A.app/x", "1").File("B.app/x", "2"),
      "the staged zip holds \"B.app/x\", not one app bundle");
  add("a top-level file", testing::ZipBuilder().File("readme.txt", "1"),
      "the staged zip holds \"readme.txt\", not one app bundle");
  // Seen from A.app/Contents, "../../.." cleans to "..": two steps use up the two folders and the
  // third leaves the destination.
  add("a link out of the bundle",
      testing::ZipBuilder().File("A.app/x", "1").Link("A.app/Contents/evil", "../../.."),
      "the staged zip links \"A.app/Contents/evil\" outside the app");
  add("an absolute link", testing::ZipBuilder().Link("A.app/etc", "/etc"),
      "the staged zip links \"A.app/etc\" outside the app");
  // The top folder is A.app, so the one-bundle check passes. The name then cleans to "../evil",
  // which localPath turns into "".
  add("out through ..", testing::ZipBuilder().File("A.app/../../evil", "1"),
      "the staged zip names \"A.app/../../evil\", outside the app");
  // The device name counts even with an extension and on hosts that are not Windows, so one zip
  // gets the same verdict everywhere.
  add("a device name", testing::ZipBuilder().File("A.app/Contents/NUL.txt", "1"),
      "the staged zip names \"A.app/Contents/NUL.txt\", outside the app");
  add("a colon", testing::ZipBuilder().File("A.app/C:evil", "1"),
      "the staged zip names \"A.app/C:evil\", outside the app");
  // The top name is cut at "/" alone, so here it is the whole entry name, which does not end in
  // ".app". That is why this row gets the one-bundle message; %q doubles the backslashes.
  add("a backslash climb", testing::ZipBuilder().File("A.app\\..\\..\\evil", "1"),
      "the staged zip holds \"A.app\\\\..\\\\..\\\\evil\", not one app bundle");
  // With a real "/" after A.app the first check passes. localPath then turns the backslashes into
  // slashes, and A.app/x/../../../evil cleans to "../evil".
  add("a backslash climb inside", testing::ZipBuilder().File("A.app/x\\..\\..\\..\\evil", "1"),
      "the staged zip names \"A.app/x\\\\..\\\\..\\\\..\\\\evil\", outside the app");
  add("a pipe", testing::ZipBuilder().Special("A.app/fifo", S_IFIFO | 0644),
      "the staged zip holds \"A.app/fifo\", which is neither a file, a folder nor a link");
  // Skipped entries do not count as unpacked, so a zip with nothing else is as good as empty.
  add("empty", testing::ZipBuilder().File("__MACOSX/x", "1"), "the staged zip is empty");
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new folder for each row keeps what an earlier refusal had already unpacked out of the
    // count below.
    testing::TempDir dir;
    auto app = UnpackBundle(r.zip.Bytes(), dir / "new");
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().Message(), r.want);
    // Nothing lands beside the destination.
    int entries = 0;
    // One entry is the destination "new", present when something was unpacked before the refusal;
    // none means the first entry was already refused.
    for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
    EXPECT_LE(entries, 1);
  }
  testing::TempDir dir;
  // The text starts with the signature of a zip's local file header, so the first bytes alone must
  // not be enough to pass.
  auto notZip = UnpackBundle("PK\x03\x04 but no archive", dir / "new");
  ASSERT_FALSE(notZip);
  // The fixed prefix is 37 characters long; the zip reader's own words follow it and are not
  // compared.
  EXPECT_EQ(notZip.error().Message().substr(0, 37), "the staged app is not a readable zip:");
}

// Each link stays inside when judged on its own name, but the second is
// made through the first: refused.
TEST(UnpackBundleTest, ALinkMadeThroughAnotherIsRefused) {
  if (!whyNoLinks().empty()) GTEST_SKIP() << whyNoLinks();
  testing::TempDir dir;
  // By name, A.app/a/b with ".." leads to A.app. On disk A.app/a is A.app itself, so the link
  // would become A.app/b and lead to the destination folder, and x would land beside A.app.
  // underLink stops this at the second entry.
  auto app = UnpackBundle(testing::ZipBuilder()
                              .Link("A.app/a", ".")
                              .Link("A.app/a/b", "..")
                              .File("A.app/a/b/x", "1")
                              .Bytes(),
                          dir / "new");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "the staged zip names \"A.app/a/b\", outside the app");
  int entries = 0;  // nothing lands beside the destination
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_LE(entries, 1);
}

TEST(UnpackBundleTest, TooManyEntries) {
  testing::ZipBuilder z;
  // The loop includes the limit itself, so it makes 100,001 entries, one more than allowed.
  for (int i = 0; i <= kBundleMaxEntries; ++i) z.Folder("A.app/" + std::to_string(i));
  testing::TempDir dir;
  auto app = UnpackBundle(z.Bytes(), dir / "new");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "the staged zip holds 100001 entries, over the 100000 ceiling");
  // The count is checked before the first entry is handled, so not even the destination is made.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(UnpackBundleTest, DeclaredSizesCountAgainstTheCeiling) {
  testing::ZipBuilder z;
  z.File("A.app/a", "1", 0644, testing::ZipBuilder::Method::kStore)
      .File("A.app/b", "2", 0644, testing::ZipBuilder::Method::kStore);
  testing::TempDir dir;
  // 0x20000000 is 536,870,912 bytes, exactly 512 MiB. Entry b alone would just fit; the 1 byte of
  // entry a puts the declared sum over, so the sizes must be added up and not judged one by one.
  auto app = UnpackBundle(z.Bytes({{"A.app/b", 0x20000000}}), dir / "new");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "the staged app unpacks to more than any companion could be");
}

// An entry that declares 1 byte but holds 100,000: the bytes written count,
// so it is stopped at the ceiling whatever it declared.
TEST(UnpackBundleTest, WrittenBytesCountAgainstTheCeiling) {
  testing::ZipBuilder z;
  z.File("A.app/small", "1").File("A.app/liar", std::string(100000, '\0'));
  testing::TempDir dir;
  // The declared sizes add up to 2, well below 4096, so only the count of written bytes can stop
  // this one.
  auto app = UnpackBundle(z.Bytes({{"A.app/liar", 1}}), dir / "new", /*ceiling=*/4096);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "the staged app unpacks to more than any companion could be");
  // After the 1 byte of "small" the room is 4095, and CopyTo may write one byte more, 4096, to
  // show the overrun. UnpackBundle leaves that partial file behind; ApplyBundle removes it with
  // its temporary folder.
  EXPECT_LE(fs::file_size(dir / "new/A.app/liar"), 4096u);
}

TEST(ApplyBundleTest, SwapsTheBundleAndRemovesTheOldOne) {
  testing::TempDir dir;
  std::string root = dir / "Quorvane.app";
  std::string exe = root + "/Contents/MacOS/quorvane-companion";
  testing::WriteFile(exe, "old build", 0755);
  // This file exists only in the old bundle. Its absence afterwards shows that the folder was
  // replaced as a whole and not merged.
  testing::WriteFile(root + "/Contents/old-only", "x");
  ASSERT_FALSE(ApplyBundle(goodBundle().Bytes(), root, exe));
  EXPECT_EQ(testing::ReadFileOr(exe), "new build");
  EXPECT_FALSE(fs::exists(root + "/Contents/old-only"));
  // The temporary folder is made next to the bundle, in this same directory, so a leftover would
  // raise the count to 2.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1) << "the temporary folder is gone";

  // The program's name is looked up in the unpacked bundle before either rename, so this refusal
  // leaves the installed app in place.
  base::Error err = ApplyBundle(goodBundle().Bytes(), root, root + "/Contents/MacOS/other");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the staged app has no Contents/MacOS/other");
  EXPECT_EQ(testing::ReadFileOr(exe), "new build");
}

TEST(ApplyBundleTest, AppliedThroughApplyPending) {
  testing::TempDir dir;
  testing::Signer key;
  std::string root = dir / "Quorvane.app";
  std::string exe = root + "/Contents/MacOS/quorvane-companion";
  testing::WriteFile(exe, "old build", 0755);
  // The same string is written and signed, so the signature covers exactly the staged bytes.
  std::string zip = goodBundle().Bytes();
  testing::WriteFile(dir / "update/pending", zip);
  testing::WriteFile(dir / "update/pending.minisig", key.Sign(zip));
  auto applied = ApplyPending(dir / "update", key.PublicKey(), exe);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(testing::ReadFileOr(exe), "new build");
  EXPECT_FALSE(fs::exists(dir / "update/pending"));
}

}  // namespace
}  // namespace qv::updater
