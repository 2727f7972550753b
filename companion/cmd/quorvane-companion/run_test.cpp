// The entry point's ends before any window of its own shows: what it
// returns, and what its message box tells the user (through a recording
// box in place of the system's).
#include "companion/cmd/quorvane-companion/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "companion/internal/copygen/copygen.h"
#include "companion/internal/instance/instance.h"
#include "companion/internal/paths/paths.h"
#include "companion/internal/shell/shell.h"
#include "companion/ui/copytext.h"
#include "testing/platformfakes/fake_messagebox.h"
#include "testing/testkit/testkit.h"

namespace qv::cmd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

void setHome(const std::string& value) {
#ifdef _WIN32
  _putenv_s("QV_COMPANION_HOME", value.c_str());
#else
  if (value.empty()) {
    ::unsetenv("QV_COMPANION_HOME");
  } else {
    ::setenv("QV_COMPANION_HOME", value.c_str(), 1);
  }
#endif
}

// A path as the program joins it: with the system's separator.
std::string join(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string text(std::string_view key, std::string_view marker = "", std::string_view value = "") {
  if (marker.empty()) return std::string(copytext::Text(key));
  return copygen::Fill(copytext::Text(key), {{marker, value}});
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::MakeTestDir("qv-run-");
    ASSERT_TRUE(made) << made.error().Message();
    dir_ = *made;
    home_ = join(dir_, "home");
    setHome(home_);
    wiring_.Box = boxes_.Box();
    wiring_.Open = [this](const std::string& link) {
      opened_.push_back(link);
      return openErr_;
    };
    wiring_.HandOffWait = std::chrono::milliseconds(200);
  }
  void TearDown() override {
    setHome("");
    if (!dir_.empty()) testing::RemoveTestDir(dir_);
  }
  base::Error run(const std::vector<std::string>& args) {
    std::ostringstream out;
    return cmd::Run(args, out, wiring_);
  }
  void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string dir_, home_;
  testing::RecordingBoxes boxes_;
  Wiring wiring_;
  std::vector<std::string> opened_;
  base::Error openErr_;
};

// A damaged settings file ends the start-up: the box names the file, says
// it was kept and what to do; a headless run shows no window of any kind.
TEST_F(RunTest, ADamagedSettingsFileIsToldAndKept) {
  ASSERT_FALSE(run({"-version"}));  // nothing made
  ASSERT_TRUE(paths::Resolve());
  const std::string config = join(home_, "config.json");
  write(config, "{\"api_base_url\": ");
  base::Error err = run({});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("config.json"));
  EXPECT_THAT(boxes_.Calls(), ElementsAre(Pair("Quorvane", text("boxSettings", "{file}", config))));
  EXPECT_THAT(
      boxes_.Calls()[0].second,
      HasSubstr("The file was kept as it is: rename or delete it, then start Quorvane again."));
  // Shown in the box, the words are not carried again.
  EXPECT_EQ(err.As<Advice>(), nullptr);
  // Where no box shows (Linux has none, a headless run shows none), the
  // error carries the box's words for the program to print.
  const std::string advice = text("boxSettings", "{file}", config);
  err = run({"-headless"});
  ASSERT_TRUE(err);
  EXPECT_EQ(boxes_.Calls().size(), 1u);
  ASSERT_NE(err.As<Advice>(), nullptr);
  EXPECT_EQ(err.As<Advice>()->Text, advice);
  EXPECT_THAT(err.Message(), HasSubstr("config.json"));
  EXPECT_THAT(err.Message(), Not(HasSubstr("rename or delete")));
  boxes_.shows = false;
  err = run({});
  ASSERT_TRUE(err);
  ASSERT_NE(err.As<Advice>(), nullptr);
  EXPECT_EQ(err.As<Advice>()->Text, advice);
}

// A data folder that cannot be made or used is named in the box.
TEST_F(RunTest, AnUnusableDataFolderIsNamed) {
  write(join(dir_, "plain"), "a file, not a folder");
  const std::string home = join(join(dir_, "plain"), "home");
  setHome(home);
  base::Error err = run({});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr(home));
  EXPECT_THAT(boxes_.Calls(),
              ElementsAre(Pair("Quorvane", text("boxDataFolder", "{folder}", home))));
}

// A second launch that finds the running companion without an address, or
// cannot open it, tells the user and ends as a hand-off does.
TEST_F(RunTest, ARunningCompanionThatCannotBeReachedIsTold) {
  ASSERT_TRUE(paths::Resolve());
  auto held = instance::Acquire(home_);
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_FALSE(run({}));
  EXPECT_TRUE(opened_.empty());
  EXPECT_THAT(boxes_.Calls(), ElementsAre(Pair("Quorvane", text("boxNotReached"))));

  ASSERT_FALSE((*held)->PublishURL("http://127.0.0.1:9/tok/"));
  openErr_ = base::Error::New("open the browser: no");
  EXPECT_FALSE(run({}));
  EXPECT_THAT(opened_, ElementsAre("http://127.0.0.1:9/tok/"));
  EXPECT_EQ(boxes_.Calls().size(), 2u);

  openErr_ = {};
  EXPECT_FALSE(run({}));
  EXPECT_EQ(boxes_.Calls().size(), 2u);  // opened: nothing to tell
  (void)(*held)->Release();
}

// A setup or uninstall that can show no window ends with an error and says
// why in the box; one whose window showed ends without one.
TEST_F(RunTest, AnUninstallWithoutAWindowEndsWithAnError) {
  base::Error shown;
  wiring_.Prompt = [&](const std::string& url, const install::Binder&, const install::PageRouter&) {
    EXPECT_THAT(url, HasSubstr("/install.html?mode=uninstall"));
    return shown;
  };
  EXPECT_FALSE(run({"-uninstall"}));
  EXPECT_TRUE(boxes_.Calls().empty());

  shown = base::Error::Wrap(shell::ErrNoWindow.Message() + ": no browser", shell::ErrNoWindow);
  base::Error err = run({"-uninstall"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "could not show the uninstall window: " + shown.Message());
  EXPECT_THAT(
      boxes_.Calls(),
      ElementsAre(Pair("Quorvane", text("boxUninstall", "{why}", text("boxWhyNoBrowser")))));

  shown = base::Error::New("bind qvSetupRun: refused");
  EXPECT_TRUE(run({"-uninstall"}));
  EXPECT_EQ(
      boxes_.Calls().back().second,
      text("boxUninstall", "{why}", text("boxWhyOther", "{reason}", "bind qvSetupRun: refused")));
}

}  // namespace
}  // namespace qv::cmd
