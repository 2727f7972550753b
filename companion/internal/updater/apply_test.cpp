// The start-up apply: the decision table, the swap and its restore, the
// relaunch, and the version Apps & Features shows.
#include "companion/internal/updater/apply.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "companion/internal/updater/executable.h"
#include "companion/internal/updater/updater.h"
#include "companion/platform/fileid/pathname.h"
#include "testing/platformfakes/fake_process.h"
#include "testing/platformfakes/fake_registry.h"
#include "testing/releasefix/releasefix.h"

namespace qv::updater {
namespace {

// A build for the platform the test runs on, told apart by `name`.
std::string build(std::string_view name) { return testing::Program(HostOS(), HostArch(), name); }

// The other platform of this project, whose programs never start here.
std::string_view otherOS() { return HostOS() == "windows" ? "linux" : "windows"; }

// Each test gets its own temporary folder, with the staged pair under update/ and the executable
// alone under app/, so a test can count what a swap left there. Signatures made by `key` verify
// against the public key the tests pass in.
class ApplyTest : public ::testing::Test {
 protected:
  // The hooks are one static object shared by the whole process. Without this reset, a later test
  // would call a lambda whose captured locals ended with the earlier test.
  void TearDown() override { hooks() = saved; }
  // The signature is written as given, without a check that it belongs to the content; stageSigned
  // is the variant that makes a matching pair.
  void stage(const std::string& content, const std::string& sig) {
    testing::WriteFile(dir / "update/pending", content, 0755);
    testing::WriteFile(dir / "update/pending.minisig", sig, 0600);
  }
  void stageSigned(const std::string& content) { stage(content, key.Sign(content)); }
  // The fallback "\x01" is content that no test stages, so getting it back means the file could
  // not be read. An empty file would still count as present.
  bool pairExists() const { return testing::ReadFileOr(dir / "update/pending", "\x01") != "\x01"; }
  bool sigExists() const {
    return testing::ReadFileOr(dir / "update/pending.minisig", "\x01") != "\x01";
  }
  std::string exe() const { return dir / "app/quorvane-companion.exe"; }

  testing::TempDir dir;
  testing::Signer key;
  // Copied while the fixture is built, before a test body can replace a hook, so it holds the
  // defaults. A replacement may also forward to it, as the failed swap test does with rename.
  Hooks saved = hooks();
  base::Context ctx;
};

// A missing `pending` is the normal launch: ApplyPending answers false rather than an error, so
// nothing is logged and neither the starter nor the lock callbacks are reached.
TEST_F(ApplyTest, NoPendingFileIsNothing) {
  testing::WriteFile(exe(), "old");
  auto sink = std::make_shared<logging::MemorySink>();
  testing::RecordingSpawner spawn;
  EXPECT_FALSE(ApplyAndRelaunch(dir / "update", key.PublicKey(), exe(), {}, dir.path(),
                                logging::Logger(sink), spawn.Starter(), nullptr, nullptr));
  EXPECT_EQ(sink->Text(), "");
  EXPECT_TRUE(spawn.Calls().empty());
}

// The rows share one folder and run in order. Each must leave no pair behind, because the row
// without a signature writes none and would otherwise pick up the one left by the row before it.
TEST_F(ApplyTest, DecisionTable) {
  const std::string zip = std::string(kZipMagic) + "rest of a zip";
  const std::string fresh = build("new build");
  const std::string foreign = testing::Program(otherOS(), HostArch(), "new build");
  // The closing words of CheckExecutable's message, naming what this host can run. On a Linux host
  // the foreign row thus expects "a Windows program for <arch>, not a Linux program for <arch>".
  const std::string want =
      base::Sprintf("a %s program for %s", HostOS() == "windows" ? "Windows" : "Linux", HostArch());
  // A second key pair: its signature is well formed but carries another key id, so Verify refuses
  // it before the content is looked at as a program, which is why plain text will do in that row.
  testing::Signer other;
  struct row {
    const char* what;
    std::string content;
    std::string sig;  // "-": no signature file
    std::string exe;
    std::string want;  // error text; empty: applied
    bool pairStays;
  } rows[] = {
      {"valid pair", fresh, key.Sign(fresh), exe(), "", false},
      {"another platform's program", foreign, key.Sign(foreign), exe(),
       base::Sprintf("the staged update is a %s program for %s, not ",
                     otherOS() == "windows" ? "Windows" : "Linux", HostArch()) +
           want,
       false},
      {"no program at all", "new build", key.Sign("new build"), exe(),
       "the staged update is no program, not " + want, false},
      {"no signature", "new build", "-", exe(), "the staged update has no signature: open ...",
       false},
      {"another key", "new build", other.Sign("new build"), exe(),
       "the signature does not verify: the key ids differ...", false},
      {"bundle content, plain install", zip, key.Sign(zip), exe(),
       "the staged update is an app bundle, but this companion is not running from one", false},
      {"plain content, bundle install", "new build", key.Sign("new build"),
       dir / "X.app/Contents/MacOS/quorvane-companion",
       "the staged update is not an app bundle, but this companion runs from " + (dir / "X.app"),
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Written anew for each row, since the first row really swaps the file and the refused rows
    // must find "old build" untouched.
    testing::WriteFile(r.exe, "old build", 0755);
    testing::WriteFile(dir / "update/pending", r.content, 0755);
    if (r.sig != "-") testing::WriteFile(dir / "update/pending.minisig", r.sig, 0600);
    auto applied = ApplyPending(dir / "update", key.PublicKey(), r.exe);
    if (r.want.empty()) {
      ASSERT_TRUE(applied) << applied.error().Message();
      EXPECT_TRUE(*applied);
      EXPECT_EQ(testing::ReadFileOr(r.exe), r.content);
      EXPECT_EQ(testing::ReadFileOr(r.exe + ".previous"), "old build");
    } else {
      ASSERT_FALSE(applied);
      std::string want = r.want;
      std::string got = applied.error().Message();
      // A trailing "..." asks for a prefix match, for messages whose end varies. "the staged
      // update has no signature: open ..." loses its three dots and is compared over its first 41
      // characters. If the real message is shorter, substr returns all of it and the comparison
      // fails.
      if (want.ends_with("...")) {
        want.resize(want.size() - 3);
        got = got.substr(0, want.size());
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(testing::ReadFileOr(r.exe), "old build");
    }
    EXPECT_EQ(pairExists(), r.pairStays);
    // Holds in every row, because success and each refusal in this table clear both files
    // together. The failure that keeps the pair is tested separately below.
    EXPECT_FALSE(sigExists());
  }
}

// After the first apply, .previous holds "build 1". The second apply removes it before moving
// "build 2" aside, so just one older build is ever kept.
TEST_F(ApplyTest, ASecondApplyReplacesPrevious) {
  testing::WriteFile(exe(), "build 1", 0755);
  stageSigned(build("build 2"));
  ASSERT_TRUE(*ApplyPending(dir / "update", key.PublicKey(), exe()));
  stageSigned(build("build 3"));
  ASSERT_TRUE(*ApplyPending(dir / "update", key.PublicKey(), exe()));
  EXPECT_EQ(testing::ReadFileOr(exe()), build("build 3"));
  EXPECT_EQ(testing::ReadFileOr(exe() + ".previous"), build("build 2"));
  // Only the executable and its previous copy are left in the folder.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "app")) (void)e, ++files;
  // A leftover `.update-<digits>` file would make this three.
  EXPECT_EQ(files, 2);
}

// A launch ended between the swap and the clearing of the pair: the next
// one finds the running build staged, clears the pair and keeps the build
// before it as .previous.
TEST_F(ApplyTest, TheRunningBuildStagedAgainIsClearedNotSwapped) {
  testing::WriteFile(exe(), build("build 2"), 0755);
  testing::WriteFile(exe() + ".previous", build("build 1"), 0755);
  stageSigned(build("build 2"));
  auto applied = ApplyPending(dir / "update", key.PublicKey(), exe());
  ASSERT_TRUE(applied) << applied.error().Message();
  // False, not an error: ApplyAndRelaunch then carries on with this launch instead of starting the
  // same build again, which could otherwise repeat at each start.
  EXPECT_FALSE(*applied);
  EXPECT_FALSE(pairExists());
  EXPECT_FALSE(sigExists());
  EXPECT_EQ(testing::ReadFileOr(exe()), build("build 2"));
  // A swap here would have moved "build 2" over .previous and lost "build 1", the only different
  // build to go back to.
  EXPECT_EQ(testing::ReadFileOr(exe() + ".previous"), build("build 1"));
}

// applyBinary calls the rename hook in a fixed order: the executable to .previous, the temporary
// file to the executable, and, if that fails, .previous back. The fakes choose their answer by
// that call number, so a change in the order changes what this test exercises.
TEST_F(ApplyTest, AFailedSwapIsRestoredAndThePairStays) {
  testing::WriteFile(exe(), "old build", 0755);
  stageSigned(build("new build"));
  int calls = 0;
  hooks().rename = [&](const std::string& from, const std::string& to) -> base::Error {
    if (++calls == 2) return base::Error::New("disk full");  // the temporary file into place
    return saved.rename(from, to);
  };
  auto applied = ApplyPending(dir / "update", key.PublicKey(), exe());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Message(), "swap in the new binary: disk full");
  EXPECT_EQ(testing::ReadFileOr(exe()), "old build");
  // The restore is a rename, not a copy, so it uses up .previous.
  EXPECT_EQ(testing::ReadFileOr(exe() + ".previous", "gone"), "gone");
  // A failed swap returns before the pair is cleared, so the next launch can try again. The second
  // half of this test relies on that and stages nothing new.
  EXPECT_TRUE(pairExists());
  EXPECT_TRUE(sigExists());
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "app")) (void)e, ++files;
  EXPECT_EQ(files, 1) << "the temporary file is removed";

  // The count starts over because the new fake numbers its calls from one as well. This fake moves
  // nothing: it reports success for the first rename and fails the second and third, which drives
  // the code into the branch that reports both errors.
  calls = 0;
  hooks().rename = [&](const std::string&, const std::string&) -> base::Error {
    return ++calls == 1 ? base::Error() : base::Error::New(calls == 2 ? "no" : "still no");
  };
  applied = ApplyPending(dir / "update", key.PublicKey(), exe());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Message(),
            "swap in the new binary: no; restoring the previous binary also failed: still no");
}

TEST_F(ApplyTest, RelaunchReleasesStartsAndOnFailureReacquires) {
  testing::WriteFile(exe(), "old build", 0755);
  stageSigned(build("new build"));
  auto sink = std::make_shared<logging::MemorySink>();
  testing::RecordingSpawner spawn;
  // The starter records the call and then answers with this error, so the arguments can be checked
  // even though the start failed.
  spawn.fail = base::Error::New("start refused");
  int released = 0, reacquired = 0;
  bool started = ApplyAndRelaunch(
      dir / "update", key.PublicKey(), exe(), {"-headless", "-debug"}, dir.path(),
      logging::Logger(sink), spawn.Starter(),
      [&] {
        ++released;
        return base::Error();
      },
      [&] { ++reacquired; });
  EXPECT_FALSE(started);
  EXPECT_EQ(released, 1);
  // The old process goes on running after a failed start, so it has to take back the lock it
  // released for the new build.
  EXPECT_EQ(reacquired, 1);
  ASSERT_EQ(spawn.Calls().size(), 1u);
  EXPECT_EQ(spawn.Calls()[0],
            (testing::RecordingSpawner::Call{exe(), {"-headless", "-debug"}, dir.path()}));
  // A failed start does not undo the swap; the new build is on disk and runs at the next launch.
  EXPECT_EQ(testing::ReadFileOr(exe()), build("new build"));
  auto lines = sink->Lines();
  // Exactly two lines also shows that the default icon notification, which is not replaced here,
  // logged no warning.
  ASSERT_EQ(lines.size(), 2u) << sink->Text();
  EXPECT_NE(
      lines[0].find(
          R"("msg":"installed the staged update; starting the new build","component":"updater","path":")"),
      std::string::npos);
  EXPECT_NE(
      lines[1].find(
          R"("msg":"the update was installed; it starts on the next launch","component":"updater","err":"start refused")"),
      std::string::npos);

  // The content must differ from "new build", which is now the running file: the same bytes would
  // be cleared as already applied and nothing would start. Passing null for both callbacks covers
  // a caller without a lock.
  stageSigned(build("newer build"));
  spawn.fail = {};
  EXPECT_TRUE(ApplyAndRelaunch(dir / "update", key.PublicKey(), exe(), {}, dir.path(),
                               logging::Logger(sink), spawn.Starter(), nullptr, nullptr));
}

// An applied update tells the shell, before the new build starts, that
// icons may have changed; a notice that fails is logged and changes nothing.
TEST_F(ApplyTest, AnAppliedUpdateTellsTheShellBeforeTheRelaunch) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    // Put back for the second pass, which would otherwise find the staged bytes already in place
    // and return false without notifying or starting.
    testing::WriteFile(exe(), "old build", 0755);
    stageSigned(build("new build"));
    std::vector<std::string> order;
    hooks().notifyIconChange = [&] {
      order.push_back("notify");
      return fails ? base::Error::New("no shell32") : base::Error();
    };
    auto sink = std::make_shared<logging::MemorySink>();
    EXPECT_TRUE(ApplyAndRelaunch(
        dir / "update", key.PublicKey(), exe(), {}, dir.path(), logging::Logger(sink),
        [&](const std::string&, const std::vector<std::string>&, const std::string&) {
          order.push_back("start");
          return base::Error();
        },
        nullptr, nullptr));
    // The notification comes first because the caller ends the process once the start succeeds.
    // The order is the same when the notification fails.
    EXPECT_EQ(order, (std::vector<std::string>{"notify", "start"}));
    bool warned =
        sink->Text().find(
            R"("level":"WARN","msg":"the update was installed; Explorer may show the old icon until it refreshes","component":"updater","err":"no shell32")") !=
        std::string::npos;
    // Checks both ways: the warning appears when the hook fails and is absent when it succeeds.
    EXPECT_EQ(warned, fails) << sink->Text();
  }
  // Without an update there is nothing to tell.
  int notices = 0;
  // Replaces the hook that still refers to the loop's `order`, which no longer exists. The last
  // pass cleared the pair, so this launch finds nothing staged.
  hooks().notifyIconChange = [&] {
    ++notices;
    return base::Error();
  };
  testing::RecordingSpawner spawn;
  EXPECT_FALSE(ApplyAndRelaunch(dir / "update", key.PublicKey(), exe(), {}, dir.path(), {},
                                spawn.Starter(), nullptr, nullptr));
  EXPECT_EQ(notices, 0);
}

TEST_F(ApplyTest, AMissingSignatureIsLoggedAndTheLaunchGoesOn) {
  testing::WriteFile(exe(), "old build", 0755);
  testing::WriteFile(dir / "update/pending", "new build");
  auto sink = std::make_shared<logging::MemorySink>();
  testing::RecordingSpawner spawn;
  EXPECT_FALSE(ApplyAndRelaunch(dir / "update", key.PublicKey(), exe(), {}, dir.path(),
                                logging::Logger(sink), spawn.Starter(), nullptr, nullptr));
  EXPECT_NE(
      sink->Text().find(
          R"("level":"WARN","msg":"the staged update was not installed; staying on this build","component":"updater","err":"the staged update has no signature: )"),
      std::string::npos)
      << sink->Text();
  // An unsigned file is removed rather than kept for another try, so the warning does not come
  // back at each launch.
  EXPECT_FALSE(pairExists());
}

// BundleRoot works on the text of the path alone, so none of these folders has to exist. It
// compares the names with regard to case, which rejects ".App" and "contents", and wants the
// executable directly inside MacOS, which rejects the extra "x" level.
TEST(BundleRootTest, Table) {
  EXPECT_EQ(BundleRoot("/Applications/Quorvane.app/Contents/MacOS/quorvane-companion"),
            platform::CleanPath("/Applications/Quorvane.app"));
  EXPECT_EQ(BundleRoot("/a/Quorvane.app/Contents/MacOS/x/quorvane-companion"), "");
  EXPECT_EQ(BundleRoot("/a/Quorvane.App/Contents/MacOS/quorvane-companion"), "");
  EXPECT_EQ(BundleRoot("/a/Quorvane.app/contents/MacOS/quorvane-companion"), "");
  EXPECT_EQ(BundleRoot("/opt/quorvane/quorvane-companion"), "");
}

const std::string kKey(kUninstallKey);

// Each reason not to write is a plain false, never an error. The folders are compared by Windows's
// rules on every host, so "/OPT/quorvane\" matches "/opt/Quorvane" on Linux too, and a missing
// DisplayVersion counts as a different one.
TEST(SyncInstalledVersionTest, Table) {
  struct row {
    const char* what;
    bool key;
    std::string location;  // "-": no value
    std::string shown;     // "-": no value
    bool wrote;
  } rows[] = {
      {"no entry", false, "", "", false},
      {"same folder, other version", true, "/opt/Quorvane", "0.2.65", true},
      {"case and a trailing backslash", true, "/OPT/quorvane\\", "0.2.65", true},
      {"no version yet", true, "/opt/Quorvane/", "-", true},
      {"already shown", true, "/opt/Quorvane", "0.2.66", false},
      {"another folder", true, "/opt/Other", "0.2.65", false},
      {"no location", true, "-", "0.2.65", false},
      {"empty location", true, "", "0.2.65", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::MemoryRegistry reg;
    // Creates the entry without values, so that the rows marked "-" test a missing value and not a
    // missing key.
    if (r.key) reg.CreateKey(kKey);
    if (r.location != "-" && r.key) reg.Set(kKey, "InstallLocation", r.location);
    if (r.shown != "-" && r.key) reg.Set(kKey, "DisplayVersion", r.shown);
    auto wrote =
        SyncInstalledVersion(reg.Opener(), "/opt/Quorvane/quorvane-companion.exe", "0.2.66");
    ASSERT_TRUE(wrote) << wrote.error().Message();
    EXPECT_EQ(*wrote, r.wrote);
    if (r.wrote) {
      EXPECT_EQ(reg.Get(kKey, "DisplayVersion"), "0.2.66");
    }
    // The key must be closed on each way out, including the early returns for another folder or an
    // equal version.
    EXPECT_EQ(reg.OpenKeys(), 0);
  }
}

#ifdef _WIN32
// The setup writes the folder as Windows names it; the running executable's
// path may differ in case, separators and a trailing separator.
TEST(SyncInstalledVersionTest, WindowsFolders) {
  const std::string exe =
      "C:\\Users\\me\\AppData\\Local\\Programs\\Quorvane\\quorvane-companion.exe";
  // The match is equality, not containment: the parent folder of the installation does not count,
  // while the same folder written with a "\\?\" prefix does.
  struct row {
    std::string location;
    bool wrote;
  } rows[] = {
      {"C:\\Users\\me\\AppData\\Local\\Programs\\Quorvane", true},
      {"c:\\users\\ME\\AppData\\Local\\Programs\\Quorvane\\", true},
      {"C:/Users/me/AppData/Local/Programs/Quorvane/", true},
      {"\\\\?\\C:\\Users\\me\\AppData\\Local\\Programs\\Quorvane", true},
      {"C:\\Users\\me\\AppData\\Local\\Programs", false},
      {".", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.location);
    testing::MemoryRegistry reg;
    reg.Set(kKey, "InstallLocation", r.location);
    reg.Set(kKey, "DisplayVersion", "0.2.65");
    auto wrote = SyncInstalledVersion(reg.Opener(), exe, "0.2.66");
    ASSERT_TRUE(wrote) << wrote.error().Message();
    EXPECT_EQ(*wrote, r.wrote);
  }
}
#endif

// With the folder matching and no DisplayVersion present, the code reaches the write, whose error
// comes back unchanged.
TEST(SyncInstalledVersionTest, Errors) {
  testing::MemoryRegistry reg;
  reg.Set(kKey, "InstallLocation", "/opt/Quorvane");
  reg.setErr = base::Error::New("access denied");
  auto wrote = SyncInstalledVersion(reg.Opener(), "/opt/Quorvane/q.exe", "0.2.66");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Message(), "access denied");
  // The write error is still set, but the open fails first, so its message is the one returned.
  // Only a missing key is turned into false.
  reg.openErr = base::Error::New("the hive is locked");
  wrote = SyncInstalledVersion(reg.Opener(), "/opt/Quorvane/q.exe", "0.2.66");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Message(), "the hive is locked");
}

// The old process keeps running while its path already holds the new build. The version written is
// the one the caller passes in, not one read from the file, so the entry shows what is running
// now.
TEST(SyncInstalledVersionTest, AfterAFailedRelaunchTheRunningVersionIsWritten) {
  testing::TempDir dir;
  testing::Signer key;
  std::string exe = dir / "app/quorvane-companion.exe";
  testing::WriteFile(exe, "old build", 0755);
  testing::WriteFile(dir / "update/pending", build("new build"));
  testing::WriteFile(dir / "update/pending.minisig", key.Sign(build("new build")));
  testing::RecordingSpawner spawn;
  spawn.fail = base::Error::New("no");
  ASSERT_FALSE(ApplyAndRelaunch(dir / "update", key.PublicKey(), exe, {}, dir.path(), {},
                                spawn.Starter(), nullptr, nullptr));
  testing::MemoryRegistry reg;
  reg.Set(kKey, "InstallLocation", dir / "app");
  reg.Set(kKey, "DisplayVersion", "0.2.65");
  EXPECT_TRUE(*SyncInstalledVersion(reg.Opener(), exe, "0.2.66"));
  EXPECT_EQ(reg.Get(kKey, "DisplayVersion"), "0.2.66");
}

}  // namespace
}  // namespace qv::updater
