// Addon zips built at test time, unpacked into temporary folders, and
// swapped into temporary AddOns trees with links and .git folders.
#include "companion/internal/addonupdater/archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "companion/internal/addonupdater/families.h"
#include "companion/platform/fileid/ops.h"
#include "testing/releasefix/releasefix.h"
#include "testing/testkit/testkit.h"

namespace qv::addonupdater {
namespace {

namespace fs = std::filesystem;

// The order matters: replace reads the version from the first folder, and the refusal messages
// list the names in this order.
const std::vector<std::string>& addonFolders() { return AddonFamily.Folders; }

// A good zip of four entries, a number that EntryCeilingComesFirst builds on. QuorvaneInbox has no
// folder entry of its own, so extract must create it from the path of its .toc.
testing::ZipBuilder addonZip(const std::string& version) {
  testing::ZipBuilder z;
  z.Folder("Quorvane/")
      .File("Quorvane/Quorvane.toc", "## Version: " + version + "\n")
      .File("Quorvane/Core.lua", "-- core " + version + "\n")
      .File("QuorvaneInbox/QuorvaneInbox.toc", "## Version: " + version + "\n");
  return z;
}

TEST(ExtractTest, UnpacksTheFamilysFolders) {
  testing::TempDir dir;
  ASSERT_FALSE(extract(addonZip("1.4.0").Bytes(), dir.path(), addonFolders()));
  EXPECT_EQ(testing::ReadFileOr(dir / "Quorvane/Core.lua"), "-- core 1.4.0\n");
  EXPECT_EQ(testing::ModeOf(dir / "Quorvane/Core.lua"), testing::kSharedFile);
  // A leading "./" and a detour through the other folder are cleaned away.
  testing::TempDir other;
  auto z = addonZip("1.4.0");
  z.File("./Quorvane/a.lua", "a").File("QuorvaneInbox/../Quorvane/b.lua", "b");
  ASSERT_FALSE(extract(z.Bytes(), other.path(), addonFolders()));
  EXPECT_EQ(testing::ReadFileOr(other / "Quorvane/b.lua"), "b");
}

// Most rows take the good zip and add one bad entry, so the expected message can only come from
// that entry. Messages are compared whole, which also pins the order of the checks.
TEST(ExtractTest, Refusals) {
  struct row {
    const char* what;
    testing::ZipBuilder zip;
    std::string want;
  };
  std::vector<row> rows;
  auto add = [&](const char* what, std::string name, std::string want) {
    testing::ZipBuilder z = addonZip("1.0");
    z.File(std::move(name), "x");
    rows.push_back({what, std::move(z), std::move(want)});
  };
  // "Quorvane" cancels one "..", and the other is left at the front after cleaning.
  add("two levels up", "Quorvane/../../evil.lua",
      "the zip holds an unsafe path \"Quorvane/../../evil.lua\"");
  add("a drive colon", "C:/evil.lua", "the zip holds an unsafe path \"C:/evil.lua\"");
  // Refused for the backslash itself, not for the dots. The message doubles each backslash because
  // %q escapes it.
  add("a backslash", "Quorvane\\..\\..\\evil.lua",
      "the zip holds an unsafe path \"Quorvane\\\\..\\\\..\\\\evil.lua\"");
  add("rooted", "/Quorvane/evil.lua", "the zip holds an unsafe path \"/Quorvane/evil.lua\"");
  add("a lone dot", ".", "the zip holds an unsafe path \".\"");
  // An extension does not make a device name acceptable.
  add("a device name", "Quorvane/NUL.lua", "the zip holds an unsafe path \"Quorvane/NUL.lua\"");
  add("a device name, no extension", "Quorvane/com1",
      "the zip holds an unsafe path \"Quorvane/com1\"");
  add("a trailing dot", "Quorvane/x.lua.", "the zip holds an unsafe path \"Quorvane/x.lua.\"");
  add("a trailing space", "Quorvane/x.lua ", "the zip holds an unsafe path \"Quorvane/x.lua \"");
  // Cleans to "Other/x.lua", which is a safe path, so it gets as far as the folder check. The
  // message quotes the name as the zip has it, not the cleaned one.
  add("up and into another folder", "Quorvane/../Other/x.lua",
      "the zip holds \"Quorvane/../Other/x.lua\", which is not one of Quorvane, QuorvaneInbox");
  add("another folder", "Other/x.lua",
      "the zip holds \"Other/x.lua\", which is not one of Quorvane, QuorvaneInbox");
  // Here the name is that of a family folder, so the folder check passes and the entry is refused
  // for being a file.
  add("a top-level file", "Quorvane", "the zip holds a file \"Quorvane\" at the top level");
  {
    testing::ZipBuilder z = addonZip("1.0");
    z.Link("Quorvane/link", "../../..");
    rows.push_back(
        {"a link", std::move(z), "the zip holds a link or special file \"Quorvane/link\""});
  }
  {
    testing::ZipBuilder z = addonZip("1.0");
    z.Special("Quorvane/fifo", S_IFIFO | 0644);
    rows.push_back(
        {"a pipe", std::move(z), "the zip holds a link or special file \"Quorvane/fifo\""});
  }
  {
    // Both folders are present and each entry is acceptable, so only the .toc check at the end can
    // refuse this zip.
    testing::ZipBuilder z;
    z.File("Quorvane/Quorvane.toc", "## Version: 1\n").Folder("QuorvaneInbox/");
    rows.push_back(
        {"a missing toc", std::move(z), "the zip has no QuorvaneInbox/QuorvaneInbox.toc"});
  }
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::TempDir dir;
    // Unpacks one level below the temporary folder, so an entry that climbed out by one ".." would
    // land at the evil.lua looked for below.
    base::Error err = extract(r.zip.Bytes(), dir / "unpack", addonFolders());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), r.want);
    EXPECT_FALSE(fs::exists(dir / "evil.lua"));
  }
  testing::TempDir dir;
  base::Error err = extract("not a zip", dir.path(), addonFolders());
  ASSERT_TRUE(err);
  // Compares only the first 21 characters, the length of the expected text, since the reader's own
  // reason follows.
  EXPECT_EQ(err.Message().substr(0, 21), "the zip is unreadable");
}

TEST(ExtractTest, EntryCeilingComesFirst) {
  auto build = [](int entries) {
    testing::ZipBuilder z = addonZip("1.0");
    // Starts at 4 because addonZip already holds four entries; build(4001) adds 3997 folders.
    for (int i = 4; i < entries; ++i) z.Folder("Quorvane/d" + std::to_string(i));
    return z.Bytes();
  };
  testing::TempDir dir;
  base::Error err = extract(build(4001), dir / "unpack", addonFolders());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the zip holds 4001 entries, over the 4000 ceiling");
  // The count is checked before the first entry is handled, so not even the destination folder is
  // created.
  EXPECT_FALSE(fs::exists(dir / "unpack")) << "nothing is written";
  // Exactly 4000 entries are still accepted.
  EXPECT_FALSE(extract(build(4000), dir / "unpack", addonFolders()));
}

TEST(ExtractTest, SizesAsDeclared) {
  using M = testing::ZipBuilder::Method;
  testing::ZipBuilder z = addonZip("1.0");
  // The content is twelve bytes, so the sizes declared below, 20 and 5, are wrong in either
  // direction.
  z.File("Quorvane/big.lua", "twelve bytes", 0644, M::kStore);
  testing::TempDir dir;
  // Declared larger or smaller than the content.
  for (uint32_t declared : {20u, 5u}) {
    SCOPED_TRACE(declared);
    testing::TempDir d;
    base::Error err = extract(z.Bytes({{"Quorvane/big.lua", declared}}), d.path(), addonFolders());
    ASSERT_TRUE(err);
    // A wrong size may be noticed by the zip reader, whose message starts with "read: ", or by the
    // byte count in writeEntry. Either refusal will do.
    bool ours = err.Message() == "Quorvane/big.lua is not the size the zip says";
    bool readers = err.Message().starts_with("read: ");
    EXPECT_TRUE(ours || readers) << err.Message();
  }
  testing::TempDir d2;
  // Declares one byte more than 64 MiB for an entry that still holds twelve bytes, so the refusal
  // rests on the declared size and not on what was unpacked.
  base::Error err =
      extract(z.Bytes({{"Quorvane/big.lua", (64u << 20) + 1}}), d2.path(), addonFolders());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the zip unpacks to more than the ceiling");
}

// An AddOns tree with the given versions of both addon folders.
void installAddon(const std::string& addons, const std::string& version) {
  testing::WriteFile(addons + "/Quorvane/Quorvane.toc", "## Version: " + version + "\n");
  testing::WriteFile(addons + "/Quorvane/Core.lua", "-- core " + version + "\n");
  testing::WriteFile(addons + "/QuorvaneInbox/QuorvaneInbox.toc", "## Version: " + version + "\n");
}

// Removes what stands at `path`: a link itself, or a folder and all it holds.
void clear(const std::string& path) {
  auto st = platform::LinkStat(path);
  // A link needs its own removal: std::filesystem may take a junction for a folder, and remove_all
  // could then empty the folder it points at.
  if (st && st->IsLink) {
    testing::RemoveLink(path);
  } else {
    fs::remove_all(path);
  }
}

// Each test starts with 1.4.0 unpacked and 1.3.0 installed, so the version read back tells which
// side of the swap it ended on.
class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(extract(addonZip("1.4.0").Bytes(), unpacked(), addonFolders()));
    installAddon(addons(), "1.3.0");
  }
  // renameFunc is shared by the whole process, so a replacement left in place would reach the
  // tests that run later.
  void TearDown() override { renameFunc() = saved; }
  std::string unpacked() const { return dir / "unpack"; }
  std::string addons() const { return dir / "Interface/AddOns"; }
  // Lists everything in the AddOns folder, so a leftover .qv-new or .qv-previous makes the
  // comparison fail. Sorted because directory_iterator promises no order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(addons())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir dir;
  // Taken when the fixture is built, before a test body can install its own function. The
  // replacements also call it to do the real rename.
  std::function<base::Error(const std::string&, const std::string&)> saved = renameFunc();
};

TEST_F(ReplaceTest, SwapsAndClearsTheSiblings) {
  // A leftover from a copy that was never finished; it must be cleared away and not end up in the
  // new folder.
  testing::WriteFile(addons() + "/QuorvaneInbox.qv-new/stale", "x");
  ASSERT_FALSE(replace(addons(), unpacked(), addonFolders(), "1.4.0", {}));
  EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.4.0");
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvane", "QuorvaneInbox"}));
}

TEST_F(ReplaceTest, InterruptedSwapIsRestoredFirst) {
  // The state left by a stop between the two renames: the old folder is aside and nothing stands
  // in its place.
  fs::rename(addons() + "/Quorvane", addons() + "/Quorvane.qv-previous");
  std::vector<std::pair<std::string, std::string>> renames;
  // Records the last part of both paths and then does the real rename.
  renameFunc() = [&](const std::string& a, const std::string& b) {
    renames.push_back({fs::path(a).filename().string(), fs::path(b).filename().string()});
    return saved(a, b);
  };
  ASSERT_FALSE(replace(addons(), unpacked(), addonFolders(), "1.4.0", {}));
  ASSERT_FALSE(renames.empty());
  // The old folder has to return before any other rename; the normal swap then moves it aside
  // again.
  EXPECT_EQ(renames.front(),
            (std::pair<std::string, std::string>{"Quorvane.qv-previous", "Quorvane"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvane", "QuorvaneInbox"}));
}

TEST_F(ReplaceTest, DevCopiesAreLeftAlone) {
  struct row {
    const char* what;
    std::function<void()> make;
    std::string want;
  } rows[] = {
      {"a linked inbox",
       [&] {
         fs::remove_all(addons() + "/QuorvaneInbox");
         testing::WriteFile(dir / "dev/QuorvaneInbox/QuorvaneInbox.toc", "## Version: dev\n");
         testing::FolderLink(dir / "dev/QuorvaneInbox", addons() + "/QuorvaneInbox");
       },
       "QuorvaneInbox: the folder is a link or a source checkout, so it is left alone"},
      {"a checkout", [&] { fs::create_directory(addons() + "/Quorvane/.git"); },
       "Quorvane: the folder is a link or a source checkout, so it is left alone"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Run for each row, because the cleanup of the row before removes QuorvaneInbox.
    installAddon(addons(), "1.3.0");
    r.make();
    base::Error err = replace(addons(), unpacked(), addonFolders(), "1.4.0", {});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(errLinkedFolder));
    EXPECT_EQ(err.Message(), r.want);
    // In the linked inbox row Quorvane itself could be replaced. That it still reads 1.3.0 shows
    // that all folders are checked before the first swap.
    EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.3.0");
    clear(addons() + "/QuorvaneInbox");
    fs::remove_all(addons() + "/Quorvane/.git");
  }
  // Neither replace nor the cleanup reached through the link into the developer's folder.
  EXPECT_EQ(testing::ReadFileOr(dir / "dev/QuorvaneInbox/QuorvaneInbox.toc"), "## Version: dev\n");
  EXPECT_FALSE(isDevCopy(dir / "nowhere"));
}

TEST_F(ReplaceTest, AFailedSecondSwapPutsEverythingBack) {
  renameFunc() = [&](const std::string& a, const std::string& b) -> base::Error {
    // Fails only the last rename of the second folder, when Quorvane is already swapped and the
    // old inbox is aside. replace itself moves the inbox back, and rollback restores Quorvane.
    if (a.ends_with("QuorvaneInbox.qv-new")) return base::Error::New("in use");
    return saved(a, b);
  };
  base::Error err = replace(addons(), unpacked(), addonFolders(), "1.4.0", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "move the new QuorvaneInbox in: in use; the previous version was put back");
  EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.3.0");
  EXPECT_EQ(ReadVersion(addons(), "QuorvaneInbox").Version, "1.3.0");
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvane", "QuorvaneInbox"}));
}

TEST_F(ReplaceTest, ARollbackThatFailsSaysSo) {
  renameFunc() = [&](const std::string& a, const std::string& b) -> base::Error {
    if (a.ends_with("QuorvaneInbox.qv-new")) return base::Error::New("in use");
    // As a source, this path occurs only when rollback puts Quorvane back; moving the old folder
    // aside has it as the destination. The inbox's own .qv-previous does not match the ending, so
    // that folder does return.
    if (a.ends_with("Quorvane.qv-previous")) return base::Error::New("denied");
    return saved(a, b);
  };
  base::Error err = replace(addons(), unpacked(), addonFolders(), "1.4.0", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "move the new QuorvaneInbox in: in use; putting the previous folders back also "
            "failed: denied");
}

TEST_F(ReplaceTest, TheWrongVersionIsRolledBack) {
  // The unpacked .toc says 1.4.0, so both swaps succeed and only the version check at the end
  // fails. Both folders then have to be undone.
  base::Error err = replace(addons(), unpacked(), addonFolders(), "1.5.0", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "the new Quorvane reads back as version \"1.4.0\", not \"1.5.0\"; the previous version "
            "was put back");
  EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.3.0");
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvane", "QuorvaneInbox"}));
}

TEST_F(ReplaceTest, RemovalNeverFollowsALink) {
  // A link inside the old folder points at files that are not the addon's.
  testing::WriteFile(dir / "precious/keep.txt", "keep");
  // isDevCopy looks only at the folder itself and its .git, so this link does not stop the swap.
  // It moves aside with the old folder and is met when .qv-previous is deleted.
  testing::FolderLink(dir / "precious", addons() + "/Quorvane/linked");
  ASSERT_FALSE(replace(addons(), unpacked(), addonFolders(), "1.4.0", {}));
  EXPECT_EQ(testing::ReadFileOr(dir / "precious/keep.txt"), "keep");
  EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.4.0");
}

TEST_F(ReplaceTest, ALinkInTheUnpackedTreeIsNotCopied) {
  testing::WriteFile(dir / "precious/keep.txt", "keep");
  const std::string linked = dir / "unpack/Quorvane/linked";
  // Planted after SetUp has unpacked the zip, since extract would refuse a link entry. This leaves
  // copyTree as the check under test.
  testing::FolderLink(dir / "precious", linked);
  base::Error err = replace(addons(), unpacked(), addonFolders(), "1.4.0", {});
  ASSERT_TRUE(err);
  // The copy fails before Quorvane is moved aside, so there is nothing to undo and the message has
  // no note about the previous version.
  EXPECT_EQ(err.Message(), "copy Quorvane: " + linked + " is not a plain file");
  EXPECT_EQ(ReadVersion(addons(), "Quorvane").Version, "1.3.0");
}

}  // namespace
}  // namespace qv::addonupdater
